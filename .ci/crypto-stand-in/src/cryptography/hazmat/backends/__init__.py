"""default_backend(): an object passed on as `backend=`, which nothing reads."""


class Backend:
    def __repr__(self):
        return "<velloran stand-in backend>"


_backend = Backend()


def default_backend():
    return _backend
