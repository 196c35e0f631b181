"""A throwaway RSA key and a self-signed certificate for it, made with the
openssl command line for the build's signers.

Both come back through pipes and are written here, readable by their owner
alone: openssl writing its own files leaves a key behind when the
certificate cannot be written, and on a full disk leaves empty files with
exit status 0.
"""
from tool_io import run, write_outputs


def make_key_pair(key, cert, bits, subject, req_args=()):
    """Writes KEY (PKCS#8 PEM) and CERT (PEM, valid for 100 years, SHA-256),
    both or neither; req_args go to "openssl req" as they are."""
    pem_key = run(['openssl', 'genpkey', '-algorithm', 'RSA', '-pkeyopt',
                   'rsa_keygen_bits:%d' % bits], 'making the throwaway key')
    pem_cert = run(['openssl', 'req', '-new', '-x509', '-key', '/dev/stdin', '-sha256',
                    '-days', '36500', '-subj', subject] + list(req_args),
                   'making the certificate', pem_key)
    write_outputs([(key, pem_key), (cert, pem_cert)], mode=0o600)
