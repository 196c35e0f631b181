"""Inputs, outputs and outside commands of the host tools.

An input is read whole or refused in one line; the outputs of a run are
written under temporary names beside them and renamed only when all of them
are written, so that a failed run leaves none of them behind; an outside
command that fails is told in one line. Every problem is a ToolError, whose
text the tool prints after its own name.
"""
import errno
import os
import stat
import subprocess
import sys
import tempfile


class ToolError(Exception):
    """A problem with a tool's input, output or outside command."""


def read_input(path):
    """The whole of an input file, which must be a regular file: a device
    such as /dev/zero would be read without end, a pipe without a writer
    waited for."""
    try:
        kind = os.stat(path).st_mode
        if stat.S_ISDIR(kind):
            raise ToolError(f'{path}: is a directory')
        if not stat.S_ISREG(kind):
            raise ToolError(f'{path}: is not a regular file')
        with open(path, 'rb') as f:
            return f.read()
    except OSError as e:
        raise ToolError(f'{path}: cannot be read ({e.strerror})')


def default_mode():
    """The permission bits a new file gets: 0666 less the umask."""
    umask = os.umask(0)
    os.umask(umask)
    return 0o666 & ~umask


def write_outputs(files, mode=None):
    """Writes every (path, bytes) of files whole, with the permission bits
    mode (default_mode() when None), or none of them: on a failure, and on
    an interruption (KeyboardInterrupt) or any other exception as well, the
    temporary files and the outputs already renamed are removed."""
    if mode is None:
        mode = default_mode()
    temps, renamed = [], []
    path = None
    try:
        for path, data in files:
            if os.path.isdir(path):
                raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR))
            # mkstemp makes the file readable by its owner alone; the bits
            # asked for are set before any byte is written.
            fd, tmp = tempfile.mkstemp(dir=os.path.dirname(os.path.abspath(path)),
                                       prefix='.' + os.path.basename(path) + '.')
            temps.append(tmp)
            with os.fdopen(fd, 'wb') as f:
                os.fchmod(f.fileno(), mode)
                f.write(data)
        for (path, _), tmp in zip(files, temps):
            os.replace(tmp, path)
            renamed.append(path)
    except BaseException as e:
        for name in renamed + temps[len(renamed):]:
            try:
                os.unlink(name)
            except OSError:
                pass
        if isinstance(e, OSError):
            raise ToolError(f'{path}: cannot be written ({e.strerror})')
        raise


def failure_reason(stderr, status):
    """One line for a failed command: its own line that stands before
    openssl's error lines ("...:error:CODE:LIBRARY:ROUTINE:REASON:FILE:LINE:"),
    which names the file or step, with the reason of the last of them in
    brackets; else the last line it printed; else its exit status."""
    lines = [l.strip() for l in stderr.decode(errors='replace').splitlines() if l.strip()]
    fields = [l.split(':') for l in lines]
    errors = [i for i, f in enumerate(fields) if len(f) >= 6 and f[1] == 'error']
    if not errors:
        return lines[-1] if lines else f'exit status {status}'
    reason = fields[errors[-1]][5]
    first = errors[0]
    return f'{lines[first - 1]} ({reason})' if first > 0 else reason


def run(args, what, data=None):
    """Runs args with data on its standard input and returns what it wrote
    on its standard output."""
    try:
        done = subprocess.run(args, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    except OSError as e:
        raise ToolError(f'{what}: {args[0]} cannot be run ({e.strerror})')
    if done.returncode != 0:
        raise ToolError(f'{what} failed: {failure_reason(done.stderr, done.returncode)}')
    return done.stdout


def signer_main(name, argv, genkey, sign):
    """The command line both signers share, "genkey KEY CERT" or "sign KEY
    CERT IN OUT", run by genkey(key, cert) and sign(key, cert, in, out).
    Returns the exit status: 1 after a ToolError, told in one line."""
    try:
        if len(argv) == 4 and argv[1] == 'genkey':
            genkey(argv[2], argv[3])
        elif len(argv) == 6 and argv[1] == 'sign':
            sign(argv[2], argv[3], argv[4], argv[5])
        else:
            raise ToolError(f'usage: {name}.py genkey KEY CERT | sign KEY CERT IN OUT')
    except ToolError as e:
        sys.stderr.write(f'{name}: {e}\n')
        return 1
    return 0
