#!/usr/bin/python3
"""The other side of the SRTP tests.

    srtp_peer.py <mode> <base64 master key and salt>

reads one hex packet per line on standard input and writes one hex line per
packet on standard output ("-" when the packet was refused). Modes:

  protect, unprotect, protect-rtcp, unprotect-rtcp
      the python wrapper of libsrtp (pylibsrtp), AES_CM_128_HMAC_SHA1_80
  protect-ref
      SRTP protection of RTP (RFC 3711, AES_CM_128_HMAC_SHA1_80, rollover
      counter 0) written here from AES-CTR and HMAC-SHA1 alone
"""
import base64
import hashlib
import hmac
import struct
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def aes_ctr(key, iv, data):
    encryptor = Cipher(algorithms.AES(key), modes.CTR(iv)).encryptor()
    return encryptor.update(data) + encryptor.finalize()


def derive(master_key, master_salt, label, length):
    # RFC 3711 4.3.1 with a key derivation rate of 0: x = label << 48 XOR salt.
    x = bytearray(master_salt)
    x[7] ^= label
    return aes_ctr(master_key, bytes(x) + b"\0\0", bytes(length))


def protect_ref(master, packet):
    key, salt = master[:16], master[16:]
    session_key = derive(key, salt, 0, 16)
    auth_key = derive(key, salt, 1, 20)
    session_salt = derive(key, salt, 2, 14)
    seq, ssrc = struct.unpack(">H4xI", packet[2:12])
    header = 12 + 4 * (packet[0] & 0x0F)
    if packet[0] & 0x10:
        header += 4 + 4 * struct.unpack(">H", packet[header + 2:header + 4])[0]
    iv = bytearray(session_salt + b"\0\0")
    for i, b in enumerate(struct.pack(">I", ssrc)):
        iv[4 + i] ^= b
    for i, b in enumerate(struct.pack(">IH", 0, seq)):  # index = ROC (0) || SEQ
        iv[8 + i] ^= b
    encrypted = packet[:header] + aes_ctr(session_key, bytes(iv), packet[header:])
    tag = hmac.new(auth_key, encrypted + struct.pack(">I", 0), hashlib.sha1).digest()[:10]
    return encrypted + tag


def main():
    mode, key = sys.argv[1], base64.b64decode(sys.argv[2])
    if mode == "protect-ref":
        apply = lambda p: protect_ref(key, p)
    else:
        import pylibsrtp

        inbound = mode.startswith("unprotect")
        policy = pylibsrtp.Policy(
            key=key,
            ssrc_type=pylibsrtp.Policy.SSRC_ANY_INBOUND if inbound else pylibsrtp.Policy.SSRC_ANY_OUTBOUND)
        session = pylibsrtp.Session(policy=policy)
        apply = {
            "protect": session.protect,
            "unprotect": session.unprotect,
            "protect-rtcp": session.protect_rtcp,
            "unprotect-rtcp": session.unprotect_rtcp,
        }[mode]
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            print(apply(bytes.fromhex(line)).hex(), flush=True)
        except Exception:  # refused by the library
            print("-", flush=True)


if __name__ == "__main__":
    main()
