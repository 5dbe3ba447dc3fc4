"""Byte helpers for ID3v2 tags built by hand: syncsafe numbers and unsynchronisation."""


def syncsafe(n):
    """A 28-bit number in four bytes of seven bits each, most significant first."""
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def unsynchronise(data):
    """The bytes with a zero after every FF that a byte of E0 or more, a zero or the end follows."""
    out = bytearray()
    for i, b in enumerate(data):
        out.append(b)
        if b == 0xFF and (i + 1 == len(data) or data[i + 1] >= 0xE0 or data[i + 1] == 0):
            out.append(0)
    return bytes(out)
