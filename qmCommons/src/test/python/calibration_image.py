"""The binary calibration image a device receives, decoded field by field as the format's
tables lay it out (little-endian throughout), independently of the C++ code that writes it."""
import struct


def pairs(tokens):
    values = [float(t) for t in tokens]
    return list(zip(values[0::2], values[1::2]))


def decode_image(data):
    """The image field by field, as its tables lay it out (little-endian throughout)."""
    total, version, header_length, mode, count, version2 = struct.unpack_from("<6I", data, 0)
    image = {"total": total, "version": version, "mode": mode, "count": count, "version2": version2,
             "texts": [data[24:32], data[32:40], data[40:72], data[72:104], data[104:136]]}
    image["start"], image["stop"], image["points"] = struct.unpack_from("<ddq", data, 136)
    c, zero = struct.unpack_from("<II", data, 160)
    assert zero == 0
    image["compdelay"] = list(struct.unpack_from("<%dd" % c, data, 168))
    offset = 168 + 8 * c
    for name in ("limit4", "limit2"):
        m, zero = struct.unpack_from("<II", data, offset)
        assert zero == 0
        image[name] = pairs(struct.unpack_from("<%dd" % (2 * m), data, offset + 8))
        offset += 8 + 16 * m
    assert header_length == offset - 8 == 432 + 8 * c
    image["traces"] = []
    for _ in range(count):
        t = {}
        t["next"], t["point_block"], t["flags"], t["vch"], k1 = struct.unpack_from("<5I", data, offset)
        t["vranges"] = list(struct.unpack_from("<%df" % k1, data, offset + 20))
        u = offset + 20 + 4 * k1
        t["cch"], k2 = struct.unpack_from("<II", data, u)
        t["cranges"] = list(struct.unpack_from("<%df" % k2, data, u + 8))
        v = u + 8 + 4 * k2
        t["och"], t["vgain"], t["cgain"], zero = struct.unpack_from("<IffI", data, v + 48)
        assert zero == 0
        t["voffset"], t["coffset"] = struct.unpack_from("<dd", data, v + 64)
        t["pairs"] = list(struct.unpack_from("<6d", data, v) + struct.unpack_from("<6d", data, v + 80))
        p, point_size = struct.unpack_from("<II", data, v + 128)
        assert point_size == 104 and t["point_block"] == v + 128
        t["points"] = [struct.unpack_from("<13d", data, v + 136 + 104 * i) for i in range(p)]
        offset = v + 136 + 104 * p
        assert t["next"] == offset
        image["traces"].append(t)
    assert total == offset == len(data)
    return image
