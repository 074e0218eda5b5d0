"""The stand-in's codec against hand-written bytes of the packet format."""

import io
import os
import sys
import unittest
from contextlib import redirect_stdout

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import journal  # noqa: E402
import state  # noqa: E402
import wire  # noqa: E402
from handlers_chat import recent_chats  # noqa: E402
from handlers_session import login_ok  # noqa: E402


def h(text):
    return bytes.fromhex("".join(text.split()))


# One entry of each value type, written by hand: key word (type byte on top),
# then the value, little-endian.
ENTRY_FIXTURES = [
    ("str8", {"k": 6, "t": "str", "v": "alice"}, "06000001 05 616c696365", "alice"),
    ("empty str8", {"k": 7, "t": "str", "v": ""}, "07000001 00", ""),
    ("u32", {"k": 77, "t": "u32", "v": 29}, "4d000003 1d000000", 29),
    ("s32", {"k": 41, "t": "s32", "v": -1}, "29000004 ffffffff", -1),
    ("u64", {"k": 4, "t": "u64", "v": 0x0102030405060708}, "04000005 0807060504030201", 0x0102030405060708),
    ("chatid", {"k": 22, "t": "chatid", "v": "000102030405061F08090A0B0C0D0E0F"},
     "16000006 000102030405061f08090a0b0c0d0e0f", "000102030405061F08090A0B0C0D0E0F"),
    ("udinfo", {"k": 42, "t": "udinfo", "v": [7, 9]}, "2a000007 07000000 0900000000000000", [7, 9]),
    ("s64", {"k": 8, "t": "s64", "v": -2}, "08000008 feffffffffffffff", -2),
]


class EntryCodec(unittest.TestCase):
    def test_every_value_type_encodes_and_decodes_as_written(self):
        for name, shape, fixture, value in ENTRY_FIXTURES:
            with self.subTest(name):
                self.assertEqual(wire.encode_entry(shape), h(fixture))
                decoded = wire.decode_entries(h(fixture))
                self.assertEqual(len(decoded), 1)
                self.assertEqual(decoded[0]["k"], shape["k"])
                got = decoded[0]["raw"].decode() if "raw" in decoded[0] else decoded[0]["v"]
                self.assertEqual(got, value)

    def test_texts_up_to_254_bytes_take_a_length_byte_longer_ones_a_length_word(self):
        cases = [(254, "0f000001 fe", 259, "str8"), (255, "0f000002 ff000000", 263, "str32")]
        for length, head, size, kind in cases:
            with self.subTest(length=length):
                encoded = wire.encode_entry({"k": 15, "t": "str", "v": "x" * length})
                self.assertEqual(encoded[:len(h(head))], h(head))
                self.assertEqual(len(encoded), size)
                decoded = wire.decode_entries(encoded)[0]
                self.assertEqual((decoded["t"], decoded["raw"]), (kind, b"x" * length))
        # Either width is read wherever a text stands.
        self.assertEqual(wire.decode_entries(h("0f000002 02000000 6869"))[0]["raw"], b"hi")

    def test_groups_nest_and_stray_end_markers_stay_visible(self):
        fixture = h("04000005 e903000000000000 00000000"     # record, then an end marker
                    "54000000"                               # group 84
                    "  01000000 03000003 05000000 00000000"  # group 1 {key 3 = 5}
                    "  58000003 10000000"                    # key 88 = 16
                    "00000000")
        decoded = wire.decode_entries(fixture)
        self.assertEqual([e["t"] for e in decoded], ["u64", "end", "group"])
        outer = decoded[2]
        self.assertEqual(outer["k"], 84)
        self.assertNotIn("open", outer)
        self.assertEqual([e["k"] for e in outer["items"]], [1, 88])
        self.assertEqual(outer["items"][0]["items"][0]["v"], 5)
        shapes = wire.loggable(decoded)
        self.assertEqual(wire.encode_entries(shapes), fixture)
        unclosed = wire.decode_entries(h("54000000 58000003 10000000"))
        self.assertTrue(unclosed[0]["open"])

    def test_malformed_entries_raise_with_what_was_read_before(self):
        cases = [
            ("cut one byte short", "03000003 01000000 04000005 01020304050607", "needs 12 bytes, 11 left"),
            ("stray bytes", "03000003 01000000 0102", "only 2 bytes left"),
            ("unknown type", "01000009 00000000", "unknown type 9"),
            ("no room for a length byte", "06000001", "length byte"),
            ("no room for a length word", "06000002 0100", "length word"),
            ("text longer than the packet", "06000001 05 6162", "needs 10 bytes"),
        ]
        for name, fixture, message in cases:
            with self.subTest(name):
                with self.assertRaises(wire.WireError) as caught:
                    wire.decode_entries(h(fixture))
                self.assertIn(message, str(caught.exception))
        with self.assertRaises(wire.WireError) as caught:
            wire.decode_entries(h("03000003 01000000 0102"))
        self.assertEqual(caught.exception.entries[0]["v"], 1)


class PacketCodec(unittest.TestCase):
    LOGIN = ("2f000000 00000000 05000000 01000000"   # length 47, flags 0, type 5, request 1
             "1b000100 01000000"                      # protocol version, login flag
             "4d000003 1d000000"                      # key 77 = 29
             "06000001 05 616c696365"                 # key 6 = "alice"
             "07000001 00")                           # key 7 = ""

    def test_login_packet_matches_the_hand_written_bytes(self):
        packet = wire.build("Login", {"version": 0x0001001B, "login_flags": 1},
                            [{"k": 77, "t": "u32", "v": 29}, {"k": 6, "t": "str", "v": "alice"},
                             {"k": 7, "t": "str", "v": ""}], reqid=1)
        self.assertEqual(packet.to_bytes(), h(self.LOGIN))
        parsed = wire.parse_packet(h(self.LOGIN))
        self.assertEqual((parsed.type, parsed.reqid, parsed.fields()), (5, 1, {"version": 65563, "login_flags": 1}))
        self.assertEqual(wire.entry_value(parsed.entries(), 6), b"alice")

    def test_header_flags_reply_final_and_channel_byte(self):
        packet = wire.build("Ok", flags=wire.FLAG_REPLY | wire.FLAG_FINAL | 0x80000, reqid=9, channel=3)
        self.assertEqual(packet.to_bytes(), h("10000000 03000803 01000000 09000000"))
        parsed = wire.parse_packet(packet.to_bytes())
        self.assertEqual((parsed.channel, parsed.flags & 0xFFFFFF), (3, 0x80003))

    def test_fixed_parts_sit_at_their_offsets(self):
        cases = [
            ("SubChannel, unaligned uid", "SubChannel", {"channel": 2, "command": 1, "uid": 0x1122334455667788},
             "02010000 8877665544332211" + "00" * 16),
            ("Ping with echo flag", "Ping", {"time": 0x0000000500000006, "ping_flags": 2},
             "0600000005000000 02000000" + "00" * 20),
            ("HistoryRequest subtype", "HistoryRequest", {"subtype": 2}, "02" + "00" * 15),
            ("RoomJoin member and version", "RoomJoin", {"tag": 7, "uid": 5, "version": 9},
             "00" * 16 + "07000000 00000000 0500000000000000" + "00" * 24 + "0900000000000000" + "00" * 16),
        ]
        for name, ptype, fields, fixture in cases:
            with self.subTest(name):
                packet = wire.build(ptype, fields)
                self.assertEqual(packet.fixed, h(fixture))
                parsed = wire.parse_packet(packet.to_bytes()).fields()
                for key, value in fields.items():
                    self.assertEqual(parsed[key], value)

    def test_short_join_leaves_out_the_fields_beyond_its_end(self):
        packet = wire.build("RoomJoin", {"uid": 5, "version": 9}, fixed_len=64)
        self.assertEqual(packet.length, 80)
        fields = wire.parse_packet(packet.to_bytes()).fields()
        self.assertEqual(fields["version"], 9)
        self.assertNotIn("phone", fields)

    def test_length_limits(self):
        def header(length):
            return wire.HEADER.pack(length, 0, 27, 0)
        self.assertEqual(wire.parse_header(header(0x800000))[0], 0x800000)
        self.assertEqual(wire.parse_header(header(16))[0], 16)
        for length in (0x800001, 15, 0):
            with self.subTest(length=length), self.assertRaises(wire.WireError):
                wire.parse_header(header(length))
        with self.assertRaises(wire.WireError):
            wire.parse_packet(header(20) + b"\0")

    def test_user_data_carries_raw_bytes_not_entries(self):
        packet = wire.build("UserData", {"key": 3, "value": 4}, raw=b"\x01" * 10)
        self.assertEqual(packet.length, 50)
        self.assertEqual(wire.parse_packet(packet.to_bytes()).entries(), [])


class Replies(unittest.TestCase):
    def test_login_ok_has_the_own_record_then_the_session_values(self):
        world = state.World()
        world.login.update({"time": 0x0000006400000000, "timeout": 60, "limited": True,
                            "storage": {"url": "u", "container": "c", "auth": "a", "ttl": 5}})
        packet = login_ok(world, 1001)
        self.assertEqual(packet.body, h(
            "04000005 e903000000000000 00000000"         # key 4 = 1001, end of the own record
            "0b000005 0000000064000000"                  # key 11 server time
            "12000003 01000000"                          # key 18 roster type 1
            "1d000003 3c000000"                          # key 29 time-out 60 s
            "38000003 01000000"                          # key 56 limited session
            "54000000 55000001 01 75 56000001 01 63 57000001 01 61 58000003 05000000 00000000"))

    def test_recent_chats_are_records_ended_by_markers_a_closing_marker_then_the_count(self):
        world = state.World()
        world.recent = [{"chat": "11" * 16, "time": 7, "tag": 2, "value": 3}]
        body = recent_chats(world, 0, 0).body
        self.assertEqual(body, h("0b000005 0700000000000000 16000006" + "11" * 16 +
                                 "19000003 02000000 33000005 0300000000000000 00000000"
                                 "00000000 01000003 01000000"))
        self.assertEqual(recent_chats(world, 8, 0).body, h("00000000 01000003 00000000"))

    def test_private_chat_id_puts_the_smaller_uid_first_and_clears_the_kind(self):
        self.assertEqual(state.private_chat(5, 3), h("0300000000000000 0500000000000000"))
        self.assertEqual(state.private_chat(0x2F00000000000002, 0x1F00000000000001),
                         h("010000000000000f 020000000000002f"))


class Masking(unittest.TestCase):
    def test_tokens_and_credentials_never_reach_the_log(self):
        login = wire.build("Login", {"version": 0x0001001B}, [{"k": 6, "t": "str", "v": "bob"},
                                                            {"k": 7, "t": "str", "v": "pass-XYZ"},
                                                            {"k": 131, "t": "str", "v": "token-QWE"}])
        sub = wire.build("SubChannel", {"channel": 1, "command": 1}, [{"k": 106, "t": "str", "v": "sub-ASD"}])
        out = io.StringIO()
        with redirect_stdout(out):
            log = journal.Journal()
            log.packet(1, "in", login)
            log.packet(1, "out", sub)
            log.packet(1, "out", login_ok(state.World(), 1))
        text = out.getvalue()
        for secret in ("pass-XYZ", "token-QWE", "sub-ASD", "storage-secret"):
            self.assertNotIn(secret, text)
        self.assertIn('"masked":true', text)
        self.assertIn('"v":"bob"', text)


if __name__ == "__main__":
    unittest.main()
