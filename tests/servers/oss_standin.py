#!/usr/bin/env python3
"""A local stand-in for the object-storage service, for tests.

    python3 oss_standin.py --root DIR --id ACCESS_ID --secret ACCESS_SECRET \
        [--request-log FILE] [--deny-bucket NAME]... [--verbose]

Listens on 127.0.0.1 on a free port and prints that port alone on the first line of standard output; stop
it with SIGTERM to its PID. It serves objects from DIR: the object KEY of bucket B is the file DIR/B/KEY
("/" in a key makes sub-folders; a key with "." or ".." segments never leaves DIR). Requests are read in
path style (http://127.0.0.1:PORT/B/KEY, the key percent-encoded); a Host header that is a name other than
"localhost" is read in virtual-host style (B.host/KEY).

Every request is checked as the real service checks it, in this order:
  - the bucket folder exists, else 404 NoSuchBucket;
  - a Date header in HTTP date form, else 403 AccessDenied; more than 15 minutes off, 403 RequestTimeTooSkewed;
  - an Authorization header "OSS <id>:<signature>", else 403 AccessDenied (none) or 400 InvalidArgument;
    an unknown id gives 403 InvalidAccessKeyId; the signature is recomputed as
    Base64(HMAC-SHA1(secret, VERB\\n Content-MD5\\n Content-Type\\n Date\\n CanonicalizedOSSHeaders
    CanonicalizedResource)) with the resource "/B/KEY" (key decoded), and a mismatch gives 403
    SignatureDoesNotMatch;
  - a bucket named with --deny-bucket gives 403 AccessDenied;
  - GET or HEAD only, else 405 MethodNotAllowed;
  - a missing object gives 404 NoSuchKey.
Errors are the service's XML error documents (Code, Message, RequestId, HostId, EC) with the headers
X-Oss-Request-Id and X-Oss-Ec.

Keys under "_standin/" (signed like any other) give the odd answers:
  _standin/err-header               403, empty body, X-Oss-Err = Base64 of an AccessDenied error document
  _standin/err-header-undecodable   403, empty body, an X-Oss-Err that is not Base64
  _standin/empty-error              503, empty body, X-Oss-Request-Id and X-Oss-Ec only
  _standin/not-modified             304 Not Modified
  _standin/bad-gateway              502 with an HTML body (not an error document) and X-Oss-Ec
  _standin/message/TEXT             403 AccessDenied whose Message is TEXT and whose request id (header and
                                    document) is TEXT without CR, LF and NUL, for texts no log line may show raw
  _standin/cut-off/KEY              200 announcing the whole length of object KEY, sending the first half of
                                    it (at least one byte short), then closing the connection

--request-log FILE appends one JSON object per request (method, path, headers) as it arrives.
--send-timeout S closes the connection of an object read once no byte of its body could be written for S
seconds (a client that stopped reading), as the service's front ends give up on such a client.
"""

import argparse
import base64
import datetime
import email.utils
import hashlib
import hmac
import ipaddress
import json
import os
import secrets
import socket
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.sax.saxutils import escape

from impatient_send import send_or_give_up

# Query parameters that take part in the signed resource.
SUBRESOURCES = {
    "acl", "append", "bucketInfo", "cname", "comp", "cors", "delete", "lifecycle", "location", "logging",
    "objectMeta", "partNumber", "position", "qos", "referer", "replication", "response-cache-control",
    "response-content-disposition", "response-content-encoding", "response-content-language",
    "response-content-type", "response-expires", "restore", "security-token", "symlink", "tagging",
    "uploadId", "uploads", "versionId", "versioning", "versions", "website", "x-oss-process",
}
MAX_SKEW = datetime.timedelta(minutes=15)


class Settings:
    root = ""
    credentials = {}
    denied = set()
    log_file = None
    log_lock = threading.Lock()
    verbose = False
    send_timeout = None


def request_id():
    return secrets.token_hex(12).upper()


def xml_text(value):
    """`value` as element text: markup characters escaped, control characters as character references (XML
    reads tab, line feed and carriage return so; a document with any other is refused, as it should be)."""
    return "".join(f"&#{ord(c)};" if ord(c) < 0x20 else c for c in escape(value))


def error_document(code, message, rid, host, ec, extra=()):
    parts = ['<?xml version="1.0" encoding="UTF-8"?>', "<Error>",
             f"  <Code>{xml_text(code)}</Code>", f"  <Message>{xml_text(message)}</Message>",
             f"  <RequestId>{rid}</RequestId>", f"  <HostId>{xml_text(host)}</HostId>"]
    parts += [f"  <{name}>{xml_text(value)}</{name}>" for name, value in extra]
    parts += [f"  <EC>{ec}</EC>", "</Error>", ""]
    return "\n".join(parts).encode()


def canonicalized_oss_headers(headers):
    picked = {}
    for name, value in headers.items():
        lower = name.lower()
        if lower.startswith("x-oss-"):
            picked.setdefault(lower, []).append(value.strip())
    return "".join(f"{name}:{','.join(picked[name])}\n" for name in sorted(picked))


def canonicalized_resource(bucket, key, query):
    resource = f"/{bucket}/{key}" if bucket else "/"
    params = sorted((name, value) for name, value in urllib.parse.parse_qsl(query, keep_blank_values=True)
                    if name in SUBRESOURCES)
    if params:
        resource += "?" + "&".join(name if value == "" else f"{name}={value}" for name, value in params)
    return resource


def object_path(bucket, key):
    """The file of an object, or None when the key cannot name one inside the bucket folder."""
    segments = key.split("/")
    if "\0" in key or any(segment in ("", ".", "..") for segment in segments):
        return None
    base = os.path.realpath(os.path.join(Settings.root, bucket))
    path = os.path.realpath(os.path.join(base, *segments))
    if not path.startswith(base + os.sep) or not os.path.isfile(path):
        return None
    return path


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def version_string(self):
        return "AliyunOSS"

    def log_message(self, format, *args):
        if Settings.verbose:
            sys.stderr.write("oss_standin: " + (format % args) + "\n")

    def do_GET(self):
        self.handle_object(send_body=True)

    def do_HEAD(self):
        self.handle_object(send_body=False)

    def do_PUT(self):
        self.handle_object(send_body=True)

    do_POST = do_PUT
    do_DELETE = do_PUT

    # Answers

    def answer(self, status, body=b"", headers=(), send_body=True):
        self.send_response(status)
        self.send_header("X-Oss-Request-Id", self.rid)
        for name, value in headers:
            self.send_header(name, value)
        if status != 304:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if send_body and status != 304:
            if Settings.send_timeout is None:
                self.wfile.write(body)
            elif not send_or_give_up(self.connection, body, Settings.send_timeout):
                self.close_connection = True

    def fail(self, status, code, message, ec, extra=(), send_body=True):
        body = error_document(code, message, self.rid, self.headers.get("Host", ""), ec, extra)
        self.answer(status, body, [("Content-Type", "application/xml"), ("X-Oss-Ec", ec)], send_body)

    # Request reading

    def locate(self):
        raw_path, _, query = self.path.partition("?")
        host = (self.headers.get("Host") or "").strip()
        hostname = host
        if host.startswith("["):
            hostname = host[1:host.find("]")] if "]" in host else host
        elif host.count(":") == 1:
            hostname = host.split(":")[0]
        virtual = False
        if hostname and hostname != "localhost" and "." in hostname:
            try:
                ipaddress.ip_address(hostname)
            except ValueError:
                virtual = True
        if virtual:
            bucket = hostname.split(".")[0]
            key = urllib.parse.unquote(raw_path[1:]) if raw_path.startswith("/") else ""
        else:
            bucket, _, encoded_key = raw_path.lstrip("/").partition("/")
            bucket = urllib.parse.unquote(bucket)
            key = urllib.parse.unquote(encoded_key)
        return bucket, key, query

    def record(self):
        if Settings.log_file is None:
            return
        entry = {"method": self.command, "path": self.path, "headers": dict(self.headers.items())}
        with Settings.log_lock:
            with open(Settings.log_file, "a", encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")

    def check_signature(self, bucket, key, query, send_body):
        """True when the request is signed by a known key pair; otherwise the answer has been sent."""
        date = self.headers.get("Date")
        when = None
        if date:
            try:
                when = email.utils.parsedate_to_datetime(date)
            except (TypeError, ValueError):
                when = None
        if when is None or when.tzinfo is None:
            self.fail(403, "AccessDenied", "OSS authentication requires a valid Date.", "0002-00000001",
                      send_body=send_body)
            return False
        if abs(datetime.datetime.now(datetime.timezone.utc) - when) > MAX_SKEW:
            self.fail(403, "RequestTimeTooSkewed",
                      "The difference between the request time and the current time is too large.",
                      "0002-00000504", [("RequestTime", date)], send_body=send_body)
            return False
        authorization = self.headers.get("Authorization")
        if not authorization:
            self.fail(403, "AccessDenied", "AccessDenied : Anonymous access is forbidden for this operation.",
                      "0003-00000001", send_body=send_body)
            return False
        scheme, _, credential = authorization.partition(" ")
        access_id, colon, signature = credential.rpartition(":")
        if scheme != "OSS" or not colon or not access_id:
            self.fail(400, "InvalidArgument", "Authorization header is invalid.", "0002-00000002",
                      send_body=send_body)
            return False
        secret = Settings.credentials.get(access_id)
        if secret is None:
            self.fail(403, "InvalidAccessKeyId", "The OSS Access Key Id you provided does not exist in our records.",
                      "0002-00000902", [("OSSAccessKeyId", access_id)], send_body=send_body)
            return False
        string_to_sign = "\n".join([
            self.command, self.headers.get("Content-MD5", ""), self.headers.get("Content-Type", ""), date,
            canonicalized_oss_headers(self.headers) + canonicalized_resource(bucket, key, query)])
        expected = base64.b64encode(hmac.new(secret.encode(), string_to_sign.encode(), hashlib.sha1).digest())
        if not hmac.compare_digest(expected.decode(), signature):
            self.fail(403, "SignatureDoesNotMatch",
                      "The request signature we calculated does not match the signature you provided. "
                      "Check your key and signing method.", "0002-00000040",
                      [("StringToSign", string_to_sign), ("OSSAccessKeyId", access_id)], send_body=send_body)
            return False
        return True

    def handle_object(self, send_body):
        self.rid = request_id()
        self.record()
        bucket, key, query = self.locate()
        named = bucket and "/" not in bucket and "\0" not in bucket and bucket not in (".", "..")
        if not named or not os.path.isdir(os.path.join(Settings.root, bucket)):
            self.fail(404, "NoSuchBucket", "The specified bucket does not exist.", "0015-00000101",
                      [("BucketName", bucket)], send_body=send_body)
            return
        if not self.check_signature(bucket, key, query, send_body):
            return
        if bucket in Settings.denied:
            self.fail(403, "AccessDenied", "You have no right to access this object because of bucket acl.",
                      "0003-00000001", send_body=send_body)
            return
        if self.command not in ("GET", "HEAD"):
            self.fail(405, "MethodNotAllowed", "The specified method is not allowed against this resource.",
                      "0017-00000001", send_body=send_body)
            return
        if key.startswith("_standin/") and self.odd_answer(bucket, key[len("_standin/"):], send_body):
            return
        path = object_path(bucket, key)
        if path is None:
            self.fail(404, "NoSuchKey", "The specified key does not exist.", "0026-00000001", [("Key", key)],
                      send_body=send_body)
            return
        with open(path, "rb") as stored:
            data = stored.read()
        self.answer(200, data, [("Content-Type", "application/octet-stream"),
                                ("ETag", '"' + hashlib.md5(data).hexdigest().upper() + '"'),
                                ("Last-Modified", email.utils.formatdate(os.path.getmtime(path), usegmt=True))],
                    send_body)

    def odd_answer(self, bucket, route, send_body):
        """The test routes; False when `route` is none of them."""
        host = self.headers.get("Host", "")
        if route == "err-header":
            document = error_document("AccessDenied", "You are denied by bucket referer policy.", self.rid, host,
                                      "0003-00000201")
            self.answer(403, b"", [("X-Oss-Err", base64.b64encode(document).decode()),
                                   ("X-Oss-Ec", "0003-00000201")], send_body)
        elif route == "err-header-undecodable":
            self.answer(403, b"", [("X-Oss-Err", "%not*base64%"), ("X-Oss-Ec", "0003-00000202")], send_body)
        elif route == "empty-error":
            self.answer(503, b"", [("X-Oss-Ec", "0007-00000001")], send_body)
        elif route == "not-modified":
            self.answer(304, send_body=send_body)
        elif route == "bad-gateway":
            self.answer(502, b"<html><body><h1>502 Bad Gateway</h1></body></html>\n",
                        [("Content-Type", "text/html"), ("X-Oss-Ec", "0001-00000502")], send_body)
        elif route.startswith("message/"):
            text = route[len("message/"):]
            self.rid = "".join(c for c in text if c not in "\r\n\0")
            self.fail(403, "AccessDenied", text, "0003-00000001", send_body=send_body)
        elif route.startswith("cut-off/"):
            path = object_path(bucket, route[len("cut-off/"):])
            if path is None:
                self.fail(404, "NoSuchKey", "The specified key does not exist.", "0026-00000001",
                          [("Key", route)], send_body=send_body)
                return True
            with open(path, "rb") as stored:
                data = stored.read()
            self.send_response(200)
            self.send_header("X-Oss-Request-Id", self.rid)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if send_body:
                self.wfile.write(data[:min(len(data) // 2, max(len(data) - 1, 0))])
                self.wfile.flush()
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        else:
            return False
        return True


def main():
    parser = argparse.ArgumentParser(description="Local object-storage stand-in for tests.")
    parser.add_argument("--root", required=True, help="folder with one sub-folder per bucket")
    parser.add_argument("--id", required=True, help="access key ID that the stand-in accepts")
    parser.add_argument("--secret", required=True, help="access key secret of that ID")
    parser.add_argument("--request-log", help="file that receives one JSON line per request")
    parser.add_argument("--deny-bucket", action="append", default=[], help="bucket whose reads are refused")
    parser.add_argument("--verbose", action="store_true", help="log each request on standard error")
    parser.add_argument("--send-timeout", type=int, help="seconds a body's write may block before the connection is closed")
    args = parser.parse_args()

    Settings.root = os.path.realpath(args.root)
    Settings.credentials = {args.id: args.secret}
    Settings.denied = set(args.deny_bucket)
    Settings.log_file = args.request_log
    Settings.verbose = args.verbose
    Settings.send_timeout = args.send_timeout

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
