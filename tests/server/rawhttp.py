"""Raw HTTP/1.1 over a socket, so every header can be set, repeated or left out."""
import socket


class Reply:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers  # list of (name, value), as sent
        self.body = body

    def header(self, name):
        values = [v for n, v in self.headers if n.lower() == name.lower()]
        return values[0] if values else None

    def names(self):
        return [n.lower() for n, _ in self.headers]

    def __repr__(self):
        return "Reply(%d, %r, %r)" % (self.status, self.headers, self.body[:200])


def request_bytes(method, path, headers=(), body=b""):
    """headers: (name, value) pairs in order; Connection: close is added."""
    lines = ["%s %s HTTP/1.1" % (method, path)]
    lines += ["%s: %s" % (n, v) for n, v in headers]
    lines.append("Connection: close")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


def read_reply(sock, head_request=False):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("connection closed before the reply head: %r" % data)
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    headers = [tuple(part.strip() for part in line.split(":", 1)) for line in lines[1:]]
    reply = Reply(status, headers, b"")
    length = 0 if head_request else int(reply.header("Content-Length") or 0)
    while len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        rest += chunk
    reply.body = rest
    return reply


def exchange(port, data, head_request=False, timeout=60, host="127.0.0.1"):
    """Sends raw request bytes and reads one reply."""
    with socket.create_connection((host, port), timeout=timeout) as sock:
        sock.sendall(data)
        return read_reply(sock, head_request)


def request(port, method, path, headers=(), body=b""):
    return exchange(port, request_bytes(method, path, headers, body), head_request=method == "HEAD")


def local_headers(port):
    """What a command-line client on this machine sends."""
    return [("Host", "127.0.0.1:%d" % port)]


def multipart(parts, boundary="lkboundary"):
    """parts: (field, file name or None for a plain field, bytes)."""
    body = b""
    for field, filename, content in parts:
        disposition = 'form-data; name="%s"' % field
        if filename is not None:
            disposition += '; filename="%s"' % filename
        body += b"--%s\r\nContent-Disposition: %s\r\n" % (boundary.encode(), disposition.encode())
        if filename is not None:
            body += b"Content-Type: application/octet-stream\r\n"
        body += b"\r\n" + content + b"\r\n"
    body += b"--%s--\r\n" % boundary.encode()
    return "multipart/form-data; boundary=" + boundary, body


def send_until_answered(sock, size, block=bytes(1 << 20), pace=None):
    """Sends `size` bytes of body, stopping once a reply is there to read or the
    program stops reading; `pace` (bytes a second) slows the sending. Returns
    the bytes sent."""
    import select
    import time
    sent = 0
    started = time.monotonic()
    while sent < size:
        if select.select([sock], [], [], 0)[0]:
            break
        n = min(size - sent, len(block))
        try:
            sent += sock.send(memoryview(block)[:n])
        except OSError:  # broken pipe or reset: the program closed its side
            break
        if pace:
            ahead = sent / pace - (time.monotonic() - started)
            if ahead > 0:
                time.sleep(ahead)
    return sent
