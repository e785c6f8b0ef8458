"""The waveform cache allocator held against a plain Python model of its placement rules.

Random sequences of allocations, plays, reuses and pins run through both; after every step
the answers and the whole list of recorded blocks must agree. Python's unbounded integers
make the model free of wrap-around, so a size or position that wraps in the library shows
up as a difference. A probe program (path in QM_CACHE_PROBE) holds the library's cache."""
import os
import pathlib
import random
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[5] / "testsupport" / "python"))
from line_probe import line_probe  # noqa: E402

IN_USE, PLAYING_THEN_FREE, PLAYING, FREE = 0, 1, 2, 3
LIMIT = 2 ** 32
FULL = "error cache cache memory full"
NULL_PLAY = "error cache tried to play a NULL pointer"


class Full(Exception):
    pass


class Block:
    def __init__(self, position, length, name=None):
        self.position, self.length, self.name = position, length, name
        self.state = FREE
        self.mask, self.pieces = 0, 1

    def end(self):
        return self.position + self.length


class Model:
    def __init__(self, memory, granularity, fixed):
        self.memory, self.granularity, self.fixed = memory, granularity, fixed
        self.blocks = []
        self.pinned = set()

    def counted(self, block):
        # Only free blocks may be overwritten; a pinned waveform's block never is.
        return block.state != FREE or block.name in self.pinned

    def best_position(self, size, best_fit):
        if self.fixed:
            return Block(0, size)
        if not self.blocks:
            if size > self.memory:
                raise Full()
            block = Block(0, size)
            self.blocks.append(block)
            return block
        if not best_fit and self.memory - self.blocks[-1].end() >= size:
            return Block(self.blocks[-1].end(), size)
        end, best, best_gap, exact = 0, self.memory, self.memory, False
        for block in (b for b in self.blocks if self.counted(b)):
            gap = block.position - end
            if gap == size:
                exact = True
                break
            if size < gap < best_gap:
                best, best_gap = end, gap
            end = max(end, block.end())
        found = end if exact else best
        if found != self.memory:
            return Block(found, size)
        tail = max((b.end() for b in self.blocks if self.counted(b)), default=0)
        if self.memory - tail < size:
            raise Full()
        return Block(tail, size)

    def insert(self, new):
        def overlaps(b):
            if b is new:
                return True
            if b.position < new.position:
                return b.end() > new.position
            return new.end() > b.position

        self.blocks = [b for b in self.blocks if not overlaps(b)]
        at = next((i for i, b in enumerate(self.blocks) if b.position > new.position), len(self.blocks))
        self.blocks.insert(at, new)

    def aligned(self, size, split):
        step = max(self.granularity, 1) * (2 if split else 1)
        return -(-size // step) * step

    def allocate_block(self, name, size, split):
        rounded = self.aligned(size, split)
        if rounded >= LIMIT:
            raise Full()
        block = self.best_position(rounded, False)
        block.state, block.name = IN_USE, name
        if not self.fixed:
            self.insert(block)
        return block

    def allocate(self, name, size, divisor, whole):
        if divisor == 0 or self.memory < 2:
            raise Full()
        free = self.memory - sum(b.length for b in self.blocks if self.counted(b))
        share = max(free, 0) // divisor
        if share > size or whole:
            return self.allocate_block(name, size, False)
        if share == 0:
            raise Full()
        pieces = max(size // share + 1, size // (self.memory // 2))
        half = self.aligned(size // pieces, True) // 2
        if half == 0 or size // half + 1 >= LIMIT:
            raise Full()
        block = self.allocate_block(name, size // pieces, True)
        assert block.length == 2 * half
        block.mask = ~(block.position ^ (block.position + half)) % LIMIT
        block.pieces = size // half + 1
        return block

    def play(self, position, length, mode):
        for b in self.blocks:
            if b.state in (PLAYING, PLAYING_THEN_FREE):
                b.state = IN_USE if b.state == PLAYING else FREE
                break
        for b in self.blocks:
            if (b.position, b.length) == (position, length):
                b.state = PLAYING_THEN_FREE if mode == 3 else PLAYING
                break

    def find(self, position, length, name):
        return next((b for b in self.blocks if (b.position, b.length, b.name) == (position, length, name)), None)

    def listing(self):
        if not self.blocks:
            return "ok -"
        return "ok " + " ".join(f"{b.position}:{b.length}:{b.state}:{b.name or '-'}" for b in self.blocks)


def placed(block):
    return f"ok {block.position} {block.length} {block.mask} {block.pieces}"


def step(model, rng, names):
    """One random request with the model's answer."""
    kind = rng.choice(["alloc", "alloc", "alloc", "block", "play", "play", "reuse", "contains", "pin", "playnull"])
    name = rng.choice(names)
    memory = model.memory
    if kind in ("alloc", "block"):
        size = rng.choice([0, rng.randint(1, 64), rng.randint(1, max(memory // 4, 1)),
                           rng.randint(max(memory // 2, 1), min(2 * memory + 1, LIMIT - 1)),
                           LIMIT - 1 - rng.randint(0, 64)])
        try:
            if kind == "alloc":
                divisor = rng.choice([0, 1, 1, 2, 3, 4, rng.randint(1, LIMIT - 1)])
                whole = rng.random() < 0.2
                request = f"alloc {name} {size} {divisor} {int(whole)}"
                return request, placed(model.allocate(name, size, divisor, whole))
            split = rng.random() < 0.5
            request = f"block {name} {size} {int(split)}"
            return request, placed(model.allocate_block(name, size, split))
        except Full:
            return request, FULL
    if kind == "playnull":
        return "playnull", NULL_PLAY
    target = rng.choice(model.blocks) if model.blocks and rng.random() < 0.8 else Block(rng.randint(0, memory), 64, name)
    if kind == "play":
        mode = rng.choice([0, 3, 3, 1])
        model.play(target.position, target.length, mode)
        return f"play {target.position} {target.length} {mode}", "ok"
    if kind in ("reuse", "contains"):
        probe_name = target.name if target.name and rng.random() < 0.7 else name
        found = model.find(target.position, target.length, probe_name)
        if kind == "contains":
            return f"contains {target.position} {target.length} {probe_name}", f"ok {int(found is not None)}"
        if found:
            found.state = IN_USE
        return f"reuse {target.position} {target.length} {probe_name}", "ok"
    on = rng.random() < 0.5
    (model.pinned.add if on else model.pinned.discard)(name)
    return f"pin {name} {int(on)}", "ok"


@pytest.fixture(scope="module")
def probe():
    with line_probe(os.environ["QM_CACHE_PROBE"]) as ask:
        yield ask


SHAPES = [
    pytest.param(131072, 32, False, id="device-type-0"),
    pytest.param(1048576, 64, False, id="device-type-1-cached"),
    pytest.param(1048576, 64, True, id="fixed-placement"),
    pytest.param(4096, 1, False, id="small-unaligned"),
    pytest.param(1000, 0, False, id="granularity-0"),
    pytest.param(2, 1, False, id="two-bytes"),
    pytest.param(LIMIT - 1, 64, False, id="largest-memory"),
]


@pytest.mark.parametrize("memory,granularity,fixed", SHAPES)
def test_random_sequences_match_the_model(probe, memory, granularity, fixed):
    for seed in range(40):
        rng = random.Random(f"{memory}-{granularity}-{fixed}-{seed}")
        assert probe(f"new {memory} {granularity} {int(fixed)}") == "ok"
        model = Model(memory, granularity, fixed)
        names = [f"w{i}" for i in range(6)]
        for index in range(80):
            request, expected = step(model, rng, names)
            context = f"seed {seed} step {index}: {request}"
            assert probe(request) == expected, context
            assert probe("list") == model.listing(), context


def test_split_example(probe):
    assert probe("new 131072 32 0") == "ok"
    assert probe("alloc w 200000 1 0") == f"ok 0 66688 {0xFFFF7DBF} 6"


def test_bad_requests_do_not_end_the_probe(probe):
    assert probe("block w -1 0").startswith("error bad_request")
    assert probe("frobnicate").startswith("error bad_request")
    assert probe("new 1024 32 0") == "ok"
