#!/usr/bin/env python3
"""A gRPC server that misbehaves on purpose, over cleartext HTTP/2 (prior
knowledge), for the transport's failure cases. Prints "port N", serves until
stdin closes. The request's "x-ulvex-case" header picks the answer."""
import socket, struct, sys, threading
import h2.config, h2.connection, h2.events, h2.errors

def message(payload, flags=0):
    return struct.pack(">BI", flags, len(payload)) + payload

def answer(conn, sid, case):
    ok = [(":status", "200"), ("content-type", "application/grpc")]
    body = message(b"\x08\x01")  # a valid TelemetryReply
    if case == "ok":
        conn.send_headers(sid, ok); conn.send_data(sid, body)
        conn.send_headers(sid, [("grpc-status", "0")], end_stream=True)
    elif case == "status in trailers":
        conn.send_headers(sid, ok + [("x-ulvex-server", "raw")]); conn.send_data(sid, body)
        conn.send_headers(sid, [("grpc-status", "5"), ("grpc-message", "not%20here")], end_stream=True)
    elif case == "second message":
        conn.send_headers(sid, ok); conn.send_data(sid, body + body)
        conn.send_headers(sid, [("grpc-status", "0")], end_stream=True)
    elif case == "compressed":
        conn.send_headers(sid, ok); conn.send_data(sid, message(b"\x08\x01", flags=1))
        conn.send_headers(sid, [("grpc-status", "0")], end_stream=True)
    elif case == "over limit":
        conn.send_headers(sid, ok); conn.send_data(sid, struct.pack(">BI", 0, 4 * 1024 * 1024 + 1) + b"x" * 1000)
        conn.send_headers(sid, [("grpc-status", "0")], end_stream=True)
    elif case == "no status":
        conn.send_headers(sid, ok); conn.send_data(sid, body, end_stream=True)
    elif case == "status not a number":
        conn.send_headers(sid, ok); conn.send_data(sid, body)
        conn.send_headers(sid, [("grpc-status", "zero")], end_stream=True)
    elif case == "cut inside a message":
        conn.send_headers(sid, ok); conn.send_data(sid, body[:4])
        conn.send_headers(sid, [("grpc-status", "0")], end_stream=True)
    elif case == "stream reset":
        conn.send_headers(sid, ok); conn.send_data(sid, body[:4])
        conn.reset_stream(sid, h2.errors.ErrorCodes.INTERNAL_ERROR)
    elif case.startswith("http "):
        conn.send_headers(sid, [(":status", case[5:]), ("content-type", "text/plain")], end_stream=True)
    elif case == "silence":
        conn.send_headers(sid, ok)  # and nothing more: the client's deadline ends it

def serve(sock):
    conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False))
    conn.initiate_connection(); sock.sendall(conn.data_to_send())
    cases = {}
    while True:
        data = sock.recv(65536)
        if not data:
            return
        for event in conn.receive_data(data):
            if isinstance(event, h2.events.RequestReceived):
                cases[event.stream_id] = dict((k.decode() if isinstance(k, bytes) else k, v.decode() if isinstance(v, bytes) else v)
                                              for k, v in event.headers).get("x-ulvex-case", "ok")
            elif isinstance(event, h2.events.DataReceived):
                conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
            elif isinstance(event, h2.events.StreamEnded):
                answer(conn, event.stream_id, cases.pop(event.stream_id, "ok"))
        sock.sendall(conn.data_to_send())

def main():
    listener = socket.socket(); listener.bind(("127.0.0.1", 0)); listener.listen()
    print("port", listener.getsockname()[1], flush=True)
    def accept():
        while True:
            sock, _ = listener.accept()
            threading.Thread(target=lambda: serve_safe(sock), daemon=True).start()
    def serve_safe(sock):
        try:
            serve(sock)
        except Exception:
            pass
        finally:
            sock.close()
    threading.Thread(target=accept, daemon=True).start()
    sys.stdin.read()

if __name__ == "__main__":
    main()
