"""The one exception of the real package's that the stand-in raises."""


class AlreadyFinalized(Exception):
    pass
