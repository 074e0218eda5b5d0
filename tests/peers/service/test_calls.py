"""The stand-in's reading of PhoneCall commands against bytes written by hand
from the packet's tables: the 16-byte header, the 32-byte fixed part {u16
command, u16 flags, u32 0, u64 call id, u64 A, u64 B} with byte overlays,
then the entries."""

import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import handlers_calls  # noqa: E402
import wire  # noqa: E402

CALL = "8877665544332211"            # call id 0x1122334455667788
ZERO8 = "0000000000000000"
CHAT = "b10a000000000010" "7700000000000000"   # chat 0x1000000000000AB1 : 0x77


def h(text):
    return bytes.fromhex("".join(text.split()))


def header(length, channel=0):
    return "%08x" % int.from_bytes(length.to_bytes(4, "little"), "big") + "000000%02x" % channel + "28000000 00000000"


# (name, hand-written packet, what the stand-in must read from it)
CLIENT_COMMANDS = [
    ("hang-up", header(48) + "0500 0000 00000000" + CALL + ZERO8 + ZERO8,
     {"command": 5, "what": "hangup", "call_id": 0x1122334455667788, "drop_conference": False, "flags": 0}),
    ("hang-up dropping the conference, with a reason",
     header(57) + "0200 0100 00000000" + CALL + ZERO8 + ZERO8 + "2d000001 04 62757379",
     {"command": 2, "what": "hangup", "drop_conference": True, "k45": "busy"}),
    ("accept", header(48) + "0300 0000 00000000" + CALL + ZERO8 + ZERO8,
     {"command": 3, "what": "accept", "flag": False, "target": 0}),
    ("accept into a chat call",
     header(88) + "0300 0000 00000000" + CALL + "0807060504030201" + ZERO8 +
     "53000005 e903000000000000" + "16000006" + CHAT + "83000001 03 616331",
     {"command": 3, "target": 0x0102030405060708, "k83": 1001, "k22": CHAT.upper(), "k131_len": 3}),
    ("upgrade into a meeting", header(48) + "0b00 0000 00000000" + CALL + "0d0c0b0a00000000" + "0700000000000000",
     {"command": 11, "what": "upgrade", "meeting": 0x0A0B0C0D, "value": 7}),
    ("add a member",
     header(79) + "0700 0100 00000000" + CALL + ZERO8 + ZERO8 +
     "79000003 02000000" + "78000001 03 313030" + "86000001 03 323030" + "83000001 02 6163",
     {"command": 7, "what": "add", "pstn": True, "k121": 2, "k120": "100", "k134": "200", "k131_len": 2}),
    ("start a call",
     header(79) + "0700 0000 00000000" + ZERO8 + ZERO8 + ZERO8 +
     "28000001 02 3132" + "78000001 03 313030" + "86000001 03 323030" + "a8000001 03 646576",
     {"command": 7, "what": "start", "pstn": False, "call_id": 0, "k40": "12", "k120": "100", "k134": "200",
      "k168": "dev"}),
    ("transfer to a number", header(56) + "0e00 0000 00000000" + CALL + ZERO8 + ZERO8 + "47000001 03 353535",
     {"command": 14, "what": "transfer", "k71": "555"}),
    ("transfer to a call", header(60) + "0e00 0000 00000000" + CALL + ZERO8 + ZERO8 + "25000005 0807060504030201",
     {"command": 14, "k37": 0x0102030405060708}),
    ("meeting flags", header(48) + "1400 0000 00000000" + CALL + "8081000000000000" + ZERO8,
     {"command": 20, "meeting_flags": 0x80, "mask": 0x81, "rest": 0}),
    ("mute on", header(48) + "0f00 0000 00000000" + CALL + "01000000 01000000" + ZERO8,
     {"command": 15, "one": 1, "mute": 1}),
    ("member role", header(48) + "0900 0100 00000000" + CALL + "5500000000000000" + "0003000000000000",
     {"command": 9, "what": "member_role", "member": 0x55, "role": 3, "arg_b": 0x0300}),
    ("video override on", header(48) + "0900 0200 00000000" + CALL + "5500000000000000" + "0000010000000000",
     {"command": 9, "what": "member_override", "mask": 2, "bits": 1, "arg_b": 0x010000}),
    ("screen-share override on", header(48) + "0900 0800 00000000" + CALL + "5500000000000000" + "0000020000000000",
     {"command": 9, "what": "member_override", "mask": 8, "bits": 2}),
    ("drop a member", header(48) + "0a00 0000 00000000" + CALL + "5500000000000000" + ZERO8,
     {"command": 10, "what": "drop_member", "member": 0x55}),
    ("reconnect a guest call", header(55) + "0400 0000 00000000" + CALL + ZERO8 + ZERO8 + "8a000001 02 6b31",
     {"command": 4, "what": "reconnect", "k138_len": 2}),
]


class ClientCommands(unittest.TestCase):
    def test_each_command_reads_as_written(self):
        for name, text, expected in CLIENT_COMMANDS:
            with self.subTest(name):
                data = h(text)
                packet = wire.parse_packet(data)
                self.assertEqual(packet.type, handlers_calls.PHONE_CALL)
                self.assertEqual(packet.length, len(data))
                record = handlers_calls.decode_client_command(packet, packet.entries())
                self.assertEqual(record["zero4"], 0)
                for key, value in expected.items():
                    self.assertEqual(record.get(key), value, key)

    def test_the_channel_byte_is_the_top_of_the_flags(self):
        packet = wire.parse_packet(h(header(48, channel=2) + "0500 0000 00000000" + CALL + ZERO8 + ZERO8))
        self.assertEqual((packet.channel, packet.flags), (2, 0x02000000))

    def test_secret_texts_show_only_their_length(self):
        packet = wire.parse_packet(h(CLIENT_COMMANDS[3][1]))
        record = handlers_calls.decode_client_command(packet, packet.entries())
        self.assertNotIn("k131", record)
        self.assertNotIn("ac1", repr(record))


class ServicePackets(unittest.TestCase):
    def test_key_48_packs_direction_intent_mode_status_and_the_extra_bit(self):
        self.assertEqual(handlers_calls.key48(direction=1, intent=2, mode=3, status=4, extra=True), 0x14321)

    def test_packets_are_built_as_the_tables_say(self):
        cases = [
            ("status", {"kind": "status", "call_id": 0x1122334455667788, "status": 3},
             header(48) + "0600 0000 00000000" + CALL + "0300000000000000" + ZERO8),
            ("start confirmation", {"kind": "start", "call_id": 0x1122334455667788, "local_number": 12},
             header(55) + "0700 0000 00000000" + CALL + ZERO8 + ZERO8 + "28000001 02 3132"),
            ("member info", {"kind": "member", "call_id": 0x1122334455667788, "member": 0x55, "status": 2,
                             "uid": 1001, "number": "5"},
             header(66) + "0800 0000 00000000" + CALL + "5500000000000000" + "0200000000000000" +
             "41000005 e903000000000000" + "47000001 01 35"),
            ("flush", {"kind": "member", "call_id": 0x1122334455667788, "uid": 1001},
             header(48) + "0800 0000 00000000" + CALL + ZERO8 + ZERO8),
            ("chat id of room 1", {"kind": "chat_id", "call_id": 0x1122334455667788, "room": 1, "chat": CHAT},
             header(48) + "1300 0100 00000000" + CALL + CHAT),
            ("price", {"kind": "price", "call_id": 0x1122334455667788, "price": 0x1234, "channel": 1},
             header(48, channel=1) + "1100 0000 00000000" + CALL + "3412000000000000" + ZERO8),
            ("call info", {"kind": "info", "call_id": 0x1122334455667788, "direction": 1, "status": 2},
             header(60) + "0100 0000 00000000" + CALL + ZERO8 + ZERO8 + "30000005 0120000000000000"),
        ]
        for name, params, text in cases:
            with self.subTest(name):
                self.assertEqual(handlers_calls.build_phone_call(params).to_bytes().hex(), h(text).hex())


if __name__ == "__main__":
    unittest.main()
