#!/usr/bin/env python3
"""The station's console without a browser: who is refused, the event streams'
bounds, and a stop that ends the station.

  console_http_test.py K4471_CLI K4471_SIM IMAGE
"""
import socket
import sys
import time
import unittest

from console_station import Bench, request, wait_until

CLI, SIM, IMAGE = sys.argv[1:4]


def open_stream(url):
    """A raw connection following /api/events, once its first bytes came."""
    host = url.split("/")[2]
    address, port = host.rsplit(":", 1)
    stream = socket.create_connection((address, int(port)), timeout=10)
    stream.sendall(("GET /api/events HTTP/1.1\r\nHost: %s\r\n\r\n" % host).encode())
    head = stream.recv(4096)
    return stream, head


class Console(unittest.TestCase):
    def setUp(self):
        self.bench = Bench(CLI, SIM, IMAGE)
        self.ports = [self.bench.board(name, "--call-ms", "0", "--next-board-ms", "0")
                      for name in ("a", "b")]

    def tearDown(self):
        self.bench.close()

    def test_refuses_foreign_requests_and_a_stop_ends_the_station(self):
        url = self.bench.start_station(self.ports, "--console", "127.0.0.1:0")
        self.assertRegex(url, r"^http://127\.0\.0\.1:\d+/$")
        status, headers, body = request(url, "/api/state")
        self.assertEqual(status, 200)
        self.assertNotIn("Access-Control-Allow-Origin", headers)
        self.assertEqual(request(url, "/api/state", headers={"Host": "evil.example"})[0], 403)
        port = url.rsplit(":", 1)[1].strip("/")
        self.assertEqual(request(url, "/", headers={"Host": "localhost:1"})[0], 403)
        self.assertEqual(request(url, "/", headers={"Host": "localhost:" + port})[0], 200)
        self.assertEqual(request(url, "/api/state",
                                 headers={"Origin": "http://evil.example"})[0], 403)
        self.assertEqual(request(url, "/api/stop", "POST")[0], 403, "a stop without Origin")
        self.assertEqual(request(url, "/api/stop", "POST",
                                 headers={"Origin": "http://evil.example"})[0], 403)
        for port_ in self.ports:
            self.bench.control(port_, "set call-ms 50")
        wait_until("both boards passed", 60,
                   lambda: len(self.bench.report_lines()) == 2)
        self.assertIsNone(self.bench.station.poll(), "the station goes on")
        status, _, body = request(url, "/api/stop", "POST", headers={"Origin": url.rstrip("/")})
        self.assertEqual(status, 202, body)
        self.assertEqual(self.bench.end_station(), 0, self.bench.said())

    def test_twenty_event_streams_do_not_starve_the_rest_and_a_thirty_third_is_refused(self):
        url = self.bench.start_station(self.ports, "--console", "127.0.0.1:0")
        streams = []
        try:
            for _ in range(20):
                stream, head = open_stream(url)
                self.assertIn(b"200 OK", head)
                streams.append(stream)
            for path in ("/api/state", "/", "/api/state", "/page.js"):
                began = time.monotonic()
                status = request(url, path)[0]
                took = time.monotonic() - began
                self.assertEqual(status, 200)
                self.assertLess(took, 1.0, "%s took %.2f s beside 20 streams" % (path, took))
            for _ in range(12):
                stream, head = open_stream(url)
                streams.append(stream)
                self.assertIn(b"200 OK", head)
            stream, head = open_stream(url)
            streams.append(stream)
            self.assertIn(b"503", head.split(b"\r\n")[0])
            began = time.monotonic()
            status = request(url, "/api/stop", "POST", headers={"Origin": url.rstrip("/")})[0]
            self.assertEqual(status, 202)
            self.assertLess(time.monotonic() - began, 1.0)
        finally:
            for stream in streams:
                stream.close()
        self.assertEqual(self.bench.end_station(), 0, self.bench.said())

    def test_any_other_address_needs_the_token(self):
        token_file = self.bench.dir + "/token"
        token = "line-3-station-7-0123456789"
        with open(token_file, "w") as f:
            f.write(token + "\n")
        url = self.bench.start_station(self.ports, "--console", "0.0.0.0:0", "--console-host",
                                       "station7.test", "--console-token-file", token_file)
        self.assertRegex(url, r"^http://station7\.test:\d+/\?token=" + token + "$")
        port = url.split(":")[2].split("/")[0]
        base = "http://127.0.0.1:%s/" % port
        host = {"Host": "station7.test:" + port}
        self.assertEqual(request(base, "/api/state", headers=host)[0], 401)
        self.assertEqual(request(base, "/api/events", headers=host)[0], 401)
        self.assertEqual(request(base, "/api/state", headers=dict(
            host, Authorization="Bearer wrong-token-0123456789"))[0], 401)
        self.assertEqual(request(base, "/api/state", headers=dict(
            host, Authorization="Bearer " + token))[0], 200)
        self.assertEqual(request(base, "/api/state", headers={
            "Host": "localhost:" + port, "Authorization": "Bearer " + token})[0], 403)
        status, headers, _ = request(base, "/?token=" + token, headers=host)
        self.assertEqual(status, 303)
        cookie = headers["Set-Cookie"]
        self.assertIn("HttpOnly", cookie)
        self.assertIn("SameSite=Strict", cookie)
        self.assertEqual(request(base, "/", headers=dict(host, Cookie=cookie.split(";")[0]))[0],
                         200)
        stop = dict(host, Cookie=cookie.split(";")[0], Origin="http://station7.test:" + port)
        self.assertEqual(request(base, "/api/stop", "POST", headers=stop)[0], 202)
        self.assertEqual(self.bench.end_station(), 0, self.bench.said())

    def test_one_port_without_loop_is_refused(self):
        import subprocess
        run = subprocess.run([CLI, "program", IMAGE, "--port", self.ports[0], "--console",
                              "127.0.0.1:0"], stdin=subprocess.DEVNULL, capture_output=True,
                             text=True, timeout=60)
        self.assertEqual(run.returncode, 2, run.stderr)
        self.assertIn("--console needs several --port or --loop", run.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
