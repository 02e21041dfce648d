#!/usr/bin/env python3
"""Makes real loopback traffic for the capture benchmark: HTTP-shaped TCP exchanges over IPv4,
DNS queries and answers over UDP on IPv4 and IPv6, about `packets` frames in all.

Usage: loopback_traffic.py <packets>"""
import socket
import struct
import sys
import threading


def dns_query(ident: int, name: str) -> bytes:
    header = struct.pack("!HHHHHH", ident & 0xFFFF, 0x0100, 1, 0, 0, 0)
    labels = b"".join(bytes([len(p)]) + p.encode() for p in name.split(".")) + b"\0"
    return header + labels + struct.pack("!HH", 1, 1)


def dns_answer(query: bytes) -> bytes:
    header = query[:2] + struct.pack("!HHHHH", 0x8180, 1, 1, 0, 0)
    answer = struct.pack("!HHHIH", 0xC00C, 1, 1, 300, 4) + bytes([192, 0, 2, 1])
    return header + query[12:] + answer


def udp_exchanges(family: int, host: str, count: int) -> int:
    server = socket.socket(family, socket.SOCK_DGRAM)
    server.bind((host, 0))
    client = socket.socket(family, socket.SOCK_DGRAM)
    client.bind((host, 0))
    address = server.getsockname()
    for i in range(count):
        client.sendto(dns_query(i, f"host{i % 977}.example.com"), address)
        query, peer = server.recvfrom(2048)
        server.sendto(dns_answer(query), peer)
        client.recvfrom(2048)
    return address[1]


def tcp_exchanges(count: int) -> int:
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]

    def serve():
        connection, _ = listener.accept()
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        response = b"HTTP/1.1 200 OK\r\nContent-Length: 64\r\n\r\n" + b"x" * 64
        while connection.recv(4096):
            connection.sendall(response)
        connection.close()

    thread = threading.Thread(target=serve)
    thread.start()
    client = socket.create_connection(("127.0.0.1", port))
    client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    request = b"GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: bench\r\n\r\n"
    for _ in range(count):
        client.sendall(request)
        client.recv(4096)
    client.close()
    thread.join()
    return port


def main() -> None:
    packets = int(sys.argv[1])
    # A TCP exchange is about three frames (request, response, ACK), a UDP one two.
    tcp_count = packets // 6
    udp_count = packets // 8
    tcp_exchanges(tcp_count)
    udp_exchanges(socket.AF_INET, "127.0.0.1", udp_count)
    udp_exchanges(socket.AF_INET6, "::1", udp_count)


if __name__ == "__main__":
    main()
