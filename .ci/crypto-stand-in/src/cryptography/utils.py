"""The real package's checks of byte-string arguments, with its error texts."""


def _check_byteslike(name, value):
    """What AES() and CBC() accept: anything with the buffer protocol."""
    if isinstance(value, (bytes, bytearray, memoryview)):
        return
    try:
        memoryview(value)
    except TypeError:
        raise TypeError("{} must be bytes-like".format(name)) from None


def _buffer_bytes(data):
    """The bytes of `data` as update() takes them, refused as the real package does."""
    try:
        view = memoryview(data)
    except TypeError:
        text = 'Cannot convert "{}" instance to a buffer.'.format(type(data))
        if isinstance(data, str):
            text += "\nDid you mean to pass a bytestring instead?"
        raise TypeError(text) from None
    if not view.contiguous:
        raise BufferError("Buffer is not contiguous.")
    return view.tobytes()
