#!/usr/bin/python3
"""SMTP peers for the SMTP client tests.

mode "aiosmtpd": a real aiosmtpd server; optional AUTH LOGIN and CRAM-MD5
(--auth user:password), records every accepted message as one JSON line.
With --tls-cert/--tls-key it speaks STARTTLS (required before MAIL and AUTH)
or, with --implicit-tls, TLS from the first byte.
mode "script": a plain line server that logs every command line verbatim and
answers HELO, MAIL, RCPT and the end of data with the codes given (and EHLO
with the lines given), for reply sequences
aiosmtpd will not produce (450 on RCPT, 451 after DATA, split replies).
"""
import argparse
import asyncio
import base64
import hmac
import json
import os
import sys
import warnings

warnings.simplefilter("ignore")


def log(path, record):
    with open(path, "a", encoding="utf-8") as f:
        f.write(json.dumps(record) + "\n")
        f.flush()


def run_aiosmtpd(args):
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

    # The prompts most servers send (aiosmtpd's own end in NUL, not ":").
    SMTP.AuthLoginUsernameChallenge = "Username:"
    SMTP.AuthLoginPasswordChallenge = "Password:"

    user, password = (args.auth.split(":", 1) + [""])[:2] if args.auth else (None, None)

    class Handler:
        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            if args.reject_rcpt and address.startswith(args.reject_rcpt):
                return "550 5.1.1 mailbox unavailable"
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            log(args.log, {
                "tls": server.transport.get_extra_info("ssl_object") is not None,
                "peer": args.name,
                "mail_from": envelope.mail_from,
                "rcpt_tos": envelope.rcpt_tos,
                "data": base64.b64encode(envelope.original_content).decode(),
                "auth_user": args.auth_seen.get(id(session), ""),
            })
            return "250 Message accepted"

        async def auth_CRAM__MD5(self, server, args_):
            challenge = b"<4711.1@peer.test>"
            answer = await server.challenge_auth(challenge)
            if not isinstance(answer, bytes):
                return AuthResult(success=False, handled=False)
            try:
                name, digest = answer.decode().split(" ", 1)
            except Exception:
                return AuthResult(success=False, handled=False)
            want = hmac.new(password.encode(), challenge, "md5").hexdigest()
            ok = name == user and hmac.compare_digest(digest, want)
            if ok:
                args.auth_seen[id(server.session)] = "CRAM-MD5:" + name
            return AuthResult(success=ok, handled=False, auth_data=name)

    def authenticator(server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        ok = auth_data.login.decode() == user and auth_data.password.decode() == password
        if ok:
            args.auth_seen[id(session)] = mechanism + ":" + auth_data.login.decode()
        return AuthResult(success=ok)

    args.auth_seen = {}
    kwargs = {}
    tls = None
    if args.tls_cert:
        import ssl
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(args.tls_cert, args.tls_key)
        if args.implicit_tls:
            kwargs["ssl_context"] = tls
        else:
            kwargs.update(tls_context=tls, require_starttls=True)
    if args.auth:
        kwargs.update(authenticator=authenticator, auth_require_tls=tls is not None and not args.implicit_tls,
                      auth_required=True, auth_exclude_mechanism=["PLAIN"] + (["CRAM-MD5"] if args.no_cram else []))
    import signal
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    controller = Controller(Handler(), hostname=args.host, port=args.port, **kwargs)
    controller.start()
    try:
        signal.sigwait({signal.SIGTERM, signal.SIGINT})
    finally:
        controller.stop()


async def script_session(reader, writer, args):
    try:
        await script_dialogue(reader, writer, args)
    except ConnectionError:
        pass  # connection probes hang up at once
    writer.close()


async def script_dialogue(reader, writer, args):
    def send(text):
        writer.write(text.encode())

    if args.split_replies:
        # the greeting arrives in pieces, as a slow or busy server sends it
        for piece in ["22", "0-peer", ".test\r\n220", " ready\r\n"]:
            writer.write(piece.encode())
            await writer.drain()
            await asyncio.sleep(0)
    else:
        send("220 peer.test ready\r\n")
    in_data = False
    data = []
    while True:
        line = await reader.readline()
        if not line:
            break
        raw = line.decode("latin-1")
        if in_data:
            if raw == ".\r\n":
                in_data = False
                log(args.log, {"peer": args.name, "data": base64.b64encode("".join(data).encode("latin-1")).decode()})
                # "554,451": the first mail gets 554, the second and later 451
                codes = args.data_code.split(",")
                send(f"{codes[min(args.mails_ended, len(codes) - 1)]} end of data\r\n")
                args.mails_ended += 1
            else:
                data.append(raw)
            continue
        log(args.log, {"peer": args.name, "line": raw})
        verb = raw[:4].upper()
        if verb == "EHLO" and args.ehlo_reply:
            send("".join(line + "\r\n" for line in args.ehlo_reply.split("|")))
        elif verb in ("HELO", "EHLO"):
            starttls = "250-STARTTLS\r\n" if args.starttls_code else ""
            send(f"250-peer.test\r\n{starttls}250 8BITMIME\r\n" if verb == "EHLO" else f"{args.helo_code} peer.test\r\n")
        elif verb == "STAR" and args.starttls_code:
            # A 220 followed at once by a command reply is the injection a
            # client must not take for TLS data.
            send(f"{args.starttls_code} go ahead\r\n" + ("250 injected\r\n" if args.starttls_code == "220" else ""))
        elif verb == "AUTH":
            send("235 accepted\r\n")
        elif verb == "MAIL":
            send(f"{args.mail_code} sender\r\n")
        elif verb == "RCPT":
            send(f"{args.rcpt_code} recipient\r\n")
        elif verb == "DATA":
            in_data = True
            data = []
            send("354 go ahead\r\n")
        elif verb == "QUIT":
            send("221 bye\r\n")
            await writer.drain()
            break
        else:
            send("500 unknown\r\n")
        await writer.drain()


def run_script(args):
    args.mails_ended = 0
    async def main():
        server = await asyncio.start_server(lambda r, w: script_session(r, w, args), args.host, args.port)
        async with server:
            await server.serve_forever()
    asyncio.run(main())


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--mode", default="aiosmtpd")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--log", required=True)
    p.add_argument("--name", default="peer")
    p.add_argument("--auth", default="")
    p.add_argument("--no-cram", action="store_true")
    p.add_argument("--reject-rcpt", default="")
    p.add_argument("--mail-code", default="250")
    p.add_argument("--rcpt-code", default="250")
    p.add_argument("--data-code", default="250", help="script mode: codes in turn, one per mail, the last repeats")
    p.add_argument("--split-replies", action="store_true")
    p.add_argument("--tls-cert", default="")
    p.add_argument("--tls-key", default="")
    p.add_argument("--implicit-tls", action="store_true")
    p.add_argument("--starttls-code", default="", help="script mode: offer STARTTLS and answer it so")
    p.add_argument("--helo-code", default="250")
    p.add_argument("--ehlo-reply", default="", help="EHLO reply lines, separated by |")
    a = p.parse_args()
    (run_aiosmtpd if a.mode == "aiosmtpd" else run_script)(a)
