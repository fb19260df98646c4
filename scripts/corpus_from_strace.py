#!/usr/bin/env python3
"""Turns what the end-to-end tests' processes read (strace -ff output, taken by
scripts/capture-seeds) into seed files for the fuzz targets in fuzz/corpus/.

Each stream is the bytes one process read from one descriptor, in order, up to its
end (a read of 0 bytes or a close). Sockets carrying frames (a 4-byte big-endian
length and one CBOR value) are told apart by what the frames hold: an envelope is
the helper link, a value with a "kind" is the provider link; what follows the last
whole frame (a peer breaking the protocol) stays with the stream's last seed. The host's standard
input is the console; files are known by their names.

Access tokens and the fault tests' canary are overwritten in place, byte for byte
with a placeholder of the same length, so that every length prefix stays right.
Of the seeds one target could take, only those that bring a shape of message not
yet kept are written (greedy, largest gain first), within a count and a size.

Usage: corpus_from_strace.py <trace folder> <corpus folder>
"""
import hashlib
import json
import os
import re
import struct
import sys

MAX_FRAME = 2 * 1024 * 1024  # FrameCodec::kMaxFrameBytes
MAX_SEEDS = 20
MAX_BYTES = 64 * 1024
MAX_SEED_BYTES = 8 * 1024
PIECES = [0, 1, 7, 64, 3]  # piece sizes for the targets whose first byte picks them

# ---------------------------------------------------------------------------
# strace -ff -ttt -yy -xx output

LINE = re.compile(r'^(\d+\.\d+) (\w+)\((.*)\) += (-?\d+)(?: .*)?$')
FD = re.compile(r'^(\d+)<(.*?)>(?=, |$)')
STRING = re.compile(r'"((?:\\x[0-9a-f]{2})*)"')
IOV_STRING = re.compile(r'iov_base="((?:\\x[0-9a-f]{2})*)"')
THREAD_FLAG = re.compile(r'CLONE_THREAD')


def unhex(text):
    return bytes.fromhex(text.replace('\\x', ''))


def descriptor(text):
    """What -yy says a descriptor is, its path's bytes (hex under -xx) as text."""
    return re.sub(r'\\x([0-9a-f]{2})', lambda m: chr(int(m[1], 16)), text)


class Trace:
    """The reads, closes and process starts of every traced thread."""

    def __init__(self, folder):
        self.events = []  # (time, tid, kind, fd, target, data)
        self.exe = {}  # tid -> program it executed
        self.parent = {}  # thread tid -> the tid that made it (same process)
        # One folder of trace.<tid> files per traced run; a tid is (folder, number).
        for run, _, names in os.walk(folder):
            for name in names:
                if name.startswith('trace.'):
                    self._read(run, (run, int(name.split('.')[1])), os.path.join(run, name))
        self.events.sort(key=lambda e: e[0])

    def _read(self, run, tid, path):
        with open(path, encoding='latin-1') as lines:
            for line in lines:
                match = LINE.match(line.rstrip('\n'))
                if not match:
                    continue
                time, call, args, result = float(match[1]), match[2], match[3], int(match[4])
                if call == 'execve' and result == 0:
                    self.exe[tid] = unhex(STRING.search(args)[1]).decode('utf-8', 'replace')
                elif call in ('clone', 'clone3') and result > 0 and THREAD_FLAG.search(args):
                    self.parent[(run, result)] = tid
                elif call in ('read', 'recvfrom', 'recvmsg', 'readv', 'close'):
                    fd = FD.match(args)
                    if not fd or result < 0:
                        continue
                    if call == 'close':
                        self.events.append((time, tid, 'close', int(fd[1]), descriptor(fd[2]), b''))
                        continue
                    pattern = IOV_STRING if call in ('recvmsg', 'readv') else STRING
                    data = b''.join(unhex(s) for s in pattern.findall(args[fd.end():]))[:result]
                    self.events.append((time, tid, 'read', int(fd[1]), descriptor(fd[2]), data))

    def process_of(self, tid):
        while tid in self.parent:
            tid = self.parent[tid]
        return tid

    def program_of(self, tid):
        return os.path.basename(self.exe.get(self.process_of(tid), ''))

    def streams(self):
        """(program, fd, target, bytes) for each descriptor's reads up to its end."""
        open_streams, done = {}, []
        for _, tid, kind, fd, target, data in self.events:
            key = (self.process_of(tid), fd, target)
            if kind == 'read' and data:
                open_streams.setdefault(key, bytearray()).extend(data)
                continue
            if key in open_streams:
                done.append((self.program_of(tid), fd, target, bytes(open_streams.pop(key))))
        done += [(self.program_of(k[0]), k[1], k[2], bytes(v)) for k, v in open_streams.items()]
        return done


# ---------------------------------------------------------------------------
# CBOR, as far as telling frames apart needs


class NotCbor(Exception):
    pass


def cbor_item(buf, pos, depth=0):
    """Decodes one CBOR item at `pos`: (value, end). Maps come back as dicts with
    their members' spans in `spans`."""
    if depth > 200 or pos >= len(buf):
        raise NotCbor()
    major, info = buf[pos] >> 5, buf[pos] & 31
    pos += 1
    if info < 24:
        arg = info
    elif info in (24, 25, 26, 27):
        width = 1 << (info - 24)
        if pos + width > len(buf):
            raise NotCbor()
        raw = buf[pos:pos + width]
        pos += width
        if major == 7 and width > 1:
            return struct.unpack({2: '>e', 4: '>f', 8: '>d'}[width], raw)[0], pos
        arg = int.from_bytes(raw, 'big')
    else:
        raise NotCbor()  # indefinite lengths: the product never writes them
    if major == 0:
        return arg, pos
    if major == 1:
        return -1 - arg, pos
    if major in (2, 3):
        if pos + arg > len(buf):
            raise NotCbor()
        raw = buf[pos:pos + arg]
        if major == 3:
            try:
                raw = raw.decode('utf-8')
            except UnicodeDecodeError as error:
                raise NotCbor() from error
        return raw, pos + arg
    if major == 4:
        items = []
        for _ in range(arg):
            item, pos = cbor_item(buf, pos, depth + 1)
            items.append(item)
        return items, pos
    if major == 5:
        value = CborMap()
        for _ in range(arg):
            key, pos = cbor_item(buf, pos, depth + 1)
            start = pos
            item, pos = cbor_item(buf, pos, depth + 1)
            if isinstance(key, str):
                value[key] = item
                value.spans[key] = (start, pos)
        return value, pos
    if major == 6:
        return cbor_item(buf, pos, depth + 1)
    return {20: False, 21: True, 22: None, 23: None}.get(arg), pos


class CborMap(dict):
    def __init__(self):
        super().__init__()
        self.spans = {}


def frames_in(data):
    """The frames at the start of `data` that a plain reading accepts: (frame, body, value)."""
    frames, pos = [], 0
    while len(data) - pos >= 4:
        length = int.from_bytes(data[pos:pos + 4], 'big')
        if length == 0 or length > MAX_FRAME or len(data) - pos - 4 < length:
            break
        body = data[pos + 4:pos + 4 + length]
        try:
            value, end = cbor_item(body, 0)
        except NotCbor:
            break
        if end != length:
            break
        frames.append((data[pos:pos + 4 + length], body, value))
        pos += 4 + length
    return frames


# ---------------------------------------------------------------------------
# Shapes: what tells one message from another, values aside

NAMING_KEYS = {'method', 'kind', 'cmd', 'channel', 'app', 'hello', 'reply'}


def shape(value):
    if isinstance(value, dict):
        return '{' + ','.join(
            f'{k}={value[k]!r}' if k in NAMING_KEYS and isinstance(value[k], (str, bool)) else f'{k}:{shape(value[k])}'
            for k in sorted(value)) + '}'
    if isinstance(value, list):
        return '[' + ','.join(sorted({shape(item) for item in value})) + ']'  # how many is no new shape
    if isinstance(value, bytes):
        inner = parsed_json(value)
        return 'b' + shape(inner) if inner is not None else 'b'
    return type(value).__name__


# ---------------------------------------------------------------------------
# Secrets

TOKEN_TEXT = re.compile(rb'"token"\s*:\s*"([^"\\]{6,})"')
CANARY = re.compile(rb'canary-[0-9a-f]{8,}')
MASK = b'********'


def secrets_in(blobs):
    """Token values as the console lines, provider messages and CBOR maps (the
    helper's setToken among them) carry them."""
    found = set()
    for data in blobs:
        found.update(m[1] for m in TOKEN_TEXT.finditer(data))
        found.update(m[0] for m in CANARY.finditer(data))
        for _, _, value in frames_in(data):
            collect_tokens(value, found)
    found.discard(MASK)
    return found


def collect_tokens(value, found):
    if isinstance(value, dict):
        for key, item in value.items():
            if key == 'token' and isinstance(item, str) and len(item) >= 6:
                found.add(item.encode())
            collect_tokens(item, found)
    elif isinstance(value, list):
        for item in value:
            collect_tokens(item, found)
    elif isinstance(value, bytes):
        found.update(m[1] for m in TOKEN_TEXT.finditer(value))


PLACEHOLDER = ord('X')


def scrub(data, secrets):
    for secret in sorted(secrets, key=len, reverse=True):
        data = data.replace(secret, bytes([PLACEHOLDER]) * len(secret))
    return data


def unscrubbed(data):
    """Token values in `data` that are neither the placeholder nor the mask."""
    return {s for s in secrets_in([data]) if set(s) != {PLACEHOLDER}}


# ---------------------------------------------------------------------------
# Seeds


class Target:
    def __init__(self):
        self.candidates = []  # (bytes, features)

    def offer(self, data, features):
        if 0 < len(data) <= MAX_SEED_BYTES:
            self.candidates.append((bytes(data), frozenset(features)))

    def chosen(self, existing):
        """Greedy: the seed adding most unseen features, then the smaller one."""
        seen, kept, size = set(), [], 0
        pool = {data: features for data, features in self.candidates if data not in existing}
        while pool and len(kept) < MAX_SEEDS:
            data = max(pool, key=lambda d: (len(pool[d] - seen), -len(d)))
            if not pool[data] - seen:
                break
            features = pool.pop(data)
            if size + len(data) > MAX_BYTES:
                continue
            seen |= features
            kept.append(data)
            size += len(data)
        return kept


def chunks_of(frames, most=12, limit=4096):
    """Runs of consecutive frames, each run within `most` frames and `limit` bytes."""
    run = []
    for frame in frames:
        if run and (len(run) == most or sum(len(f[0]) for f in run) + len(frame[0]) > limit):
            yield run
            run = []
        run.append(frame)
    if run:
        yield run


def break_of(tail):
    """How the bytes after the last whole frame break the protocol."""
    if len(tail) < 4:
        return 'cut header'
    length = int.from_bytes(tail[:4], 'big')
    if length == 0 or length > MAX_FRAME:
        return 'length out of range'
    return 'cut body' if len(tail) - 4 < length else 'not cbor'


def stream_seeds(data, frames, piece=None, tail_limit=256):
    """Runs of the stream's frames; the last one keeps the head of what broke the
    stream, if something did."""
    runs = list(chunks_of(frames))
    tail = data[sum(len(f[0]) for f in frames):]
    for i, run in enumerate(runs):
        shapes = [shape(value) for _, _, value in run]
        seed = b''.join(f[0] for f in run)
        features = set(shapes) | {'first ' + shapes[0]}
        if tail and i == len(runs) - 1:
            seed += tail[:tail_limit]
            features.add('then ' + break_of(tail))
        yield (seed if piece is None else bytes([piece]) + seed), features


def is_envelope(value):
    return isinstance(value, dict) and bool({'id', 'hello'} & value.keys()) and 'kind' not in value


def is_provider_frame(value):
    return isinstance(value, dict) and 'kind' in value


def parsed_json(text):
    """The JSON value of `text`, or None when it is not JSON (or nests too deep to tell)."""
    try:
        return json.loads(text)
    except (ValueError, RecursionError):
        return None


def console_lines(text):
    features = set()
    for line in text.rstrip(b'\n').split(b'\n'):
        value = parsed_json(line)
        features.add(shape(value) if value is not None else f'not json, {min(len(line), 200) // 50}')
    return features


def method_calls(text):
    for line in text.split(b'\n'):
        value = parsed_json(line)
        if isinstance(value, dict) and isinstance(value.get('method'), str):
            call = {'method': value['method'], 'args': value.get('args')}
            yield json.dumps(call, separators=(',', ':'), ensure_ascii=False).encode(), {shape(call)}


def file_features(data):
    value = parsed_json(data)
    return {shape(value) if value is not None else 'not json'}


def build(streams, t):
    """Offers each stream's seeds to the targets `t` (by name) that read them."""
    piece = iter(PIECES * 1000)
    for program, fd, kind, data in streams:
        if kind.endswith('/etc/vandrel/helper.json'):
            t['helper_settings'].offer(data, file_features(data))
        elif kind.endswith('vpn-configurations.json'):
            t['preferences_store'].offer(data, file_features(data))
        elif kind.endswith(('/Info.plist', '.strings')):
            t['property_list'].offer(data, {os.path.basename(kind) + ' ' + hashlib.sha1(data).hexdigest()})
        elif fd == 0 and program == 'vandrel-host' and kind.startswith('pipe:'):
            for run in split_text(data):
                t['console'].offer(bytes([next(piece)]) + run, console_lines(run))
            for call, features in method_calls(data):
                t['json_method_codec'].offer(call, features)
        elif kind.startswith(('UNIX', 'TCP', 'socket')):
            frames = frames_in(data)
            if not frames:
                continue
            if all(is_envelope(v) for _, _, v in frames):
                for seed, features in stream_seeds(data, frames, next(piece)):
                    t['frame_stream'].offer(seed, features)
                for _, body, value in frames:
                    t['frame_codec'].offer(body, {shape(value)})
                    t['envelope'].offer(body, {shape(value)})
                    if 'body' in getattr(value, 'spans', {}):
                        start, end = value.spans['body']
                        t['helper_protocol'].offer(body[start:end], {shape(value['body'])})
            elif all(is_provider_frame(v) for _, _, v in frames):
                for seed, features in stream_seeds(data, frames):
                    t['provider_link'].offer(seed, features)
                for _, body, value in frames:
                    t['frame_codec'].offer(body, {shape(value)})


def split_text(data, limit=4096):
    """The console input in runs of whole lines, each within `limit` bytes (a longer
    line stands alone)."""
    run = b''
    for line in re.findall(rb'[^\n]*\n|[^\n]+$', data):  # only '\n' ends a console line
        if run and len(run) + len(line) > limit:
            yield run
            run = b''
        run += line
    if run:
        yield run


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    trace_folder, corpus = sys.argv[1:]
    trace = Trace(trace_folder)
    streams = trace.streams()
    secrets = secrets_in(data for *_, data in streams)
    streams = [(p, fd, k, scrub(d, secrets)) for p, fd, k, d in streams]

    names = sorted(n for n in os.listdir(corpus) if os.path.isdir(os.path.join(corpus, n)))
    targets = {name: Target() for name in names}
    build(streams, targets)

    for name, target in targets.items():
        folder = os.path.join(corpus, name)
        for old in os.listdir(folder):
            if old.startswith('captured-'):
                os.remove(os.path.join(folder, old))
        existing = set()
        for other in os.listdir(folder):
            with open(os.path.join(folder, other), 'rb') as f:
                existing.add(f.read())
        kept = target.chosen(existing)
        for data in kept:
            if any(s in data for s in secrets) or unscrubbed(data):
                sys.exit(f'{name}: a token is left in a seed; nothing more written')
            with open(os.path.join(folder, 'captured-' + hashlib.sha1(data).hexdigest()[:12]), 'wb') as f:
                f.write(data)
        print(f'{name:20} {len(kept):3} seeds {sum(map(len, kept)):7} bytes'
              f' (of {len(target.candidates)} candidates)')
    print(f'{len(secrets)} token value(s) overwritten')


if __name__ == '__main__':
    main()
