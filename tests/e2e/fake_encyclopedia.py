"""A fake encyclopedia on 127.0.0.1 for the end-to-end run.

HTTPS (with a certificate made for this run) answers the search and the page
summary the way the real service does; "Various Artists" has no
search hit. The artist pictures it names are served over plain HTTP from a
second port on 127.0.0.1, so the page can really load them. Every encyclopedia
request is appended to the log file as one JSON line {path, user_agent}.

usage: fake_encyclopedia.py CERT KEY PICTURE PORTS_FILE LOG_FILE
PORTS_FILE receives "<https port> <http port>" once both servers listen.
"""
import json
import os
import ssl
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

picture_bytes = b""
picture_port = 0
log_file = ""
log_lock = threading.Lock()


def send(handler, status, body, content_type):
    handler.send_response(status)
    handler.send_header("Content-Type", content_type)
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)


class Encyclopedia(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with log_lock, open(log_file, "a") as log:
            log.write(json.dumps({"path": self.path, "user_agent": self.headers.get("User-Agent")}) + "\n")
        parsed = urllib.parse.urlsplit(self.path)
        if parsed.path == "/w/api.php":
            name = urllib.parse.parse_qs(parsed.query).get("srsearch", [""])[0]
            hits = [] if name == "Various Artists" else [{"ns": 0, "title": name, "pageid": 4242, "size": 1000}]
            body = {"batchcomplete": "", "query": {"searchinfo": {"totalhits": len(hits)}, "search": hits}}
        elif parsed.path.startswith("/api/rest_v1/page/summary/"):
            key = urllib.parse.unquote(parsed.path.rsplit("/", 1)[1])
            title = key.replace("_", " ")
            body = {
                "type": "standard",
                "title": title,
                "extract": f"  {title} is a band made up for this test. <b>Not bold</b>.  ",
                "thumbnail": {"source": f"http://127.0.0.1:{picture_port}/pictures/{urllib.parse.quote(key)}.jpg",
                              "width": 64, "height": 64},
                "content_urls": {"desktop": {"page": f"https://en.wikipedia.org/wiki/{urllib.parse.quote(key)}"}},
            }
        else:
            send(self, 404, b"not found", "text/plain")
            return
        send(self, 200, json.dumps(body).encode(), "application/json; charset=utf-8")


class Pictures(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path.startswith("/pictures/") and self.path.endswith(".jpg"):
            send(self, 200, picture_bytes, "image/jpeg")
        else:
            send(self, 404, b"not found", "text/plain")


def main():
    global picture_bytes, picture_port, log_file
    cert, key, picture, ports_file, log_file = sys.argv[1:6]
    with open(picture, "rb") as f:
        picture_bytes = f.read()
    pictures = ThreadingHTTPServer(("127.0.0.1", 0), Pictures)
    picture_port = pictures.server_address[1]
    threading.Thread(target=pictures.serve_forever, daemon=True).start()

    server = ThreadingHTTPServer(("127.0.0.1", 0), Encyclopedia)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(ports_file + ".part", "w") as f:
        f.write(f"{server.server_address[1]} {picture_port}\n")
    os.replace(ports_file + ".part", ports_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
