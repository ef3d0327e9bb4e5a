#!/usr/bin/python3
"""A private Dovecot POP3 server for tests and benchmarks.

Everything lives below one directory of the caller's: configuration, the
passwd-file with one user, the Maildir, sockets and log. It listens on
loopback ports of the caller's choosing (plain with STLS, and implicit TLS
when a certificate is given) and is never a system service.

As a module: ``write_config``, ``put_mail``, ``mails_left``.
As a program: writes the configuration and becomes ``dovecot -F`` (so the
caller's SIGTERM reaches the master process directly)::

    dovecot_peer.py --root DIR --port P [--tls-port Q --cert C --key K]
"""
import argparse
import os
import pwd
import stat
import uuid

DOVECOT = "/usr/sbin/dovecot"
DH_PARAMS = "/usr/share/dovecot/dh.pem"


def available():
    return os.access(DOVECOT, os.X_OK)


def _accounts():
    """(login user, internal user, mail uid, mail gid). Dovecot refuses to run
    its login processes as root, so as root the package's own users serve;
    otherwise everything runs as the caller."""
    if os.geteuid() == 0:
        internal = pwd.getpwnam("dovecot")
        return "dovenull", "dovecot", internal.pw_uid, internal.pw_gid
    me = pwd.getpwuid(os.geteuid())
    return me.pw_name, me.pw_name, me.pw_uid, me.pw_gid


def _let_through(path):
    """Dovecot's unprivileged processes must reach files below `path`: adds
    search permission to it and to the caller's own directories above it."""
    path = os.path.abspath(path)
    while path != "/":
        info = os.stat(path)
        if info.st_uid != os.geteuid():
            break
        if not info.st_mode & stat.S_IXOTH:
            os.chmod(path, stat.S_IMODE(info.st_mode) | stat.S_IXOTH | stat.S_IXGRP)
        path = os.path.dirname(path)


def maildir(root, user="fax"):
    return os.path.join(root, "home", user, "Maildir")


def write_config(root, port, tls_port=0, cert=None, key=None, user="fax", password="secret"):
    """Writes root/dovecot.conf and what it names; returns the config path."""
    os.makedirs(root, exist_ok=True)
    login_user, internal_user, uid, gid = _accounts()
    for sub in ("new", "cur", "tmp"):
        d = os.path.join(maildir(root, user), sub)
        os.makedirs(d, exist_ok=True)
    for d, _, _ in os.walk(os.path.join(root, "home")):
        os.chmod(d, 0o777)
    _let_through(root)
    passwd = os.path.join(root, "passwd")
    with open(passwd, "w") as f:
        f.write("%s:{PLAIN}%s\n" % (user, password))
    os.chmod(passwd, 0o644)
    tls = cert is not None
    lines = [
        "base_dir = %s" % os.path.join(root, "run"),
        "state_dir = %s" % os.path.join(root, "state"),
        "log_path = %s" % os.path.join(root, "dovecot.log"),
        "protocols = pop3",
        "listen = 127.0.0.1",
        "ssl = %s" % ("yes" if tls else "no"),
    ]
    if tls:
        lines += ["ssl_cert = <%s" % cert, "ssl_key = <%s" % key, "ssl_dh = <%s" % DH_PARAMS]
    lines += [
        "disable_plaintext_auth = no",
        "auth_mechanisms = plain",
        "default_login_user = %s" % login_user,
        "default_internal_user = %s" % internal_user,
        "first_valid_uid = %d" % (1 if uid else 0),
        "passdb {", "  driver = passwd-file", "  args = scheme=PLAIN username_format=%%u %s" % passwd, "}",
        "userdb {", "  driver = static",
        "  args = uid=%d gid=%d home=%s/%%u" % (uid, gid, os.path.join(root, "home")), "}",
        "mail_location = maildir:~/Maildir",
        "service pop3-login {",
        "  inet_listener pop3 {", "    port = %d" % port, "  }",
        "  inet_listener pop3s {", "    port = %d" % tls_port, "    ssl = yes", "  }",
        "}",
        "service imap-login {",
        "  inet_listener imap {", "    port = 0", "  }",
        "  inet_listener imaps {", "    port = 0", "  }",
        "}",
    ]
    conf = os.path.join(root, "dovecot.conf")
    with open(conf, "w") as f:
        f.write("\n".join(lines) + "\n")
    return conf


def put_mail(root, text, user="fax"):
    """Drops one mail (bytes or str, CR LF or LF lines) into the mailbox."""
    data = text.encode("latin-1") if isinstance(text, str) else text
    data = data.replace(b"\r\n", b"\n")  # Maildir keeps LF; POP3 sends CR LF
    name = "%s.pelltest" % uuid.uuid4().hex
    tmp = os.path.join(maildir(root, user), "tmp", name)
    with open(tmp, "wb") as f:
        f.write(data)
    os.chmod(tmp, 0o666)
    os.rename(tmp, os.path.join(maildir(root, user), "new", name))


def mails_left(root, user="fax"):
    return sum(len(os.listdir(os.path.join(maildir(root, user), sub))) for sub in ("new", "cur"))


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--tls-port", type=int, default=0)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--user", default="fax")
    p.add_argument("--password", default="secret")
    a = p.parse_args()
    conf = write_config(a.root, a.port, a.tls_port, a.cert, a.key, a.user, a.password)
    os.execv(DOVECOT, [DOVECOT, "-F", "-c", conf])
