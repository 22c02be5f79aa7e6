"""Certificates for serving the stand-in over HTTPS, made with openssl.

make(folder) writes a private CA and certificates signed by it: one for
localhost and 127.0.0.1, and one for another host name. Trusting ca.pem (SSL_CERT_FILE) makes the good one valid.
"""
import os
import subprocess


def _openssl(args, folder):
    subprocess.check_call(["openssl"] + args, cwd=folder,
                          stdout=open(os.devnull, "w"), stderr=subprocess.STDOUT)


def _server(folder, name, subject_alt_names, days, ca="ca"):
    key, csr, cert, ext = name + ".key", name + ".csr", name + ".pem", name + ".ext"
    with open(os.path.join(folder, ext), "w") as f:
        f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n" % subject_alt_names)
    _openssl(["req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
              "-subj", "/CN=%s" % name], folder)
    args = ["x509", "-req", "-in", csr, "-CA", ca + ".pem", "-CAkey", ca + ".key", "-CAcreateserial",
            "-out", cert, "-sha256", "-extfile", ext]
    _openssl(args + ["-days", str(days)], folder)
    return os.path.join(folder, cert), os.path.join(folder, key)


def _ca(folder, name, subject):
    _openssl(["req", "-x509", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key",
              "-out", name + ".pem", "-days", "2", "-subj", "/CN=%s" % subject,
              "-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign,cRLSign"], folder)


def make(folder):
    """Returns a dict: "ca", the CA file to trust, and (cert, key) pairs:
    "good" for localhost, "wrong_host" for another name, "untrusted" for
    localhost but signed by a CA nobody trusts, "expired" for localhost but
    no longer valid."""
    if not os.path.isdir(folder):
        os.makedirs(folder)
    _ca(folder, "ca", "Stand-in test CA")
    _ca(folder, "rogue", "Nobody's CA")
    return {
        "ca": os.path.join(folder, "ca.pem"),
        "good": _server(folder, "localhost", "DNS:localhost,IP:127.0.0.1", 2),
        "wrong_host": _server(folder, "elsewhere", "DNS:elsewhere.invalid", 2),
        "untrusted": _server(folder, "impostor", "DNS:localhost,IP:127.0.0.1", 2, ca="rogue"),
        # valid until a day before it was made
        "expired": _server(folder, "expired", "DNS:localhost,IP:127.0.0.1", -1),
    }
