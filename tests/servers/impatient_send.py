"""Sending a body as an origin that gives up on a client that does not read: when no byte has gone out for
a while, the connection is closed, as nginx does at its send_timeout (60 s by default). Shared by the test
servers."""
import socket

SEND_BUFFER = 64 * 1024  # small, so that a client that stops reading blocks the writes soon


def send_or_give_up(connection, data, seconds):
    """Writes `data` on `connection` in pieces; True when all of it went out, False when a piece could not be
    written for `seconds` (the caller then closes the connection, so the client sees it end early)."""
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, SEND_BUFFER)
    connection.settimeout(seconds)
    view = memoryview(data)
    try:
        while view:
            sent = connection.send(view[:SEND_BUFFER])
            view = view[sent:]
        return True
    except OSError:  # socket.timeout included
        return False
    finally:
        connection.settimeout(None)
