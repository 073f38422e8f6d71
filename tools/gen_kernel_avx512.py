#!/usr/bin/env python3
"""Generates the AVX-512 nonce-search kernel as straight-line assembly.

The kernel has the signature of the intrinsics kernels (see src/pow/kernel.h):

    uint32_t tavren_scan_avx512_gen(const KernelJob* job, uint32_t first, uint32_t count)

It tests the low nonce words first .. first + count - 1, sixteen lanes per batch
and BATCHES batches per loop iteration, and returns the offset of the first
candidate whose hash word 0, byte-swapped, is at most job->target_prefix (count
when there is none).

How it is built:
  1. The six rounds left after the per-job first round are written out as a
     graph of 32-bit operations. A value is "uniform" when it does not depend on
     the nonce: those are computed once per call in scalar code and kept in a
     table on the stack; the loop reads them as broadcast memory operands
     ({1to16}), so they cost no vector operation. Additions of zero words
     (the 160-byte header's message tail) disappear; sums of three terms add
     their uniform terms first. Only what output word 0 needs is kept.
  2. The lane operations are list-scheduled for a two-pipe machine (adds and
     xors on both pipes, rotations on one, one-cycle latency), by the longest
     path to the end, preferring operations that free registers when the live
     count nears the register file.
  3. Registers are allocated over the straight-line loop body with furthest-
     next-use eviction; spilled values live in 64-byte slots. The uniform table,
     the spill slots and the byte-swap mask share one 1 KiB-aligned block of
     the stack, inside one 4 KiB page.
  4. The same body is emitted twice per file (message tail zero or not) and in
     two files: System V (Linux) and Windows x64, which differ only in how the
     arguments arrive and which registers the callee must keep.

Usage: tools/gen_kernel_avx512.py [--batches N] [--check] [--stats] [--outdir DIR]
The outputs are committed; re-run after editing this script. --check evaluates
the operation graph against a plain BLAKE3 compression on random jobs.
"""

import argparse
import os
import random
import sys

SCHEDULE = [
    [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15],
    [2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8],
    [3, 4, 10, 12, 13, 2, 7, 14, 6, 5, 9, 0, 11, 15, 8, 1],
    [10, 7, 12, 9, 14, 3, 13, 15, 4, 0, 11, 2, 5, 8, 1, 6],
    [12, 13, 9, 11, 15, 10, 14, 8, 7, 2, 5, 3, 0, 1, 6, 4],
    [9, 14, 11, 5, 8, 12, 15, 1, 13, 3, 0, 10, 2, 6, 4, 7],
    [11, 15, 5, 0, 1, 9, 8, 6, 14, 10, 2, 12, 3, 4, 7, 13],
]
IV = [0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
      0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19]
COLUMNS = [(0, 4, 8, 12), (1, 5, 9, 13), (2, 6, 10, 14), (3, 7, 11, 15)]
DIAGONALS = [(0, 5, 10, 15), (1, 6, 11, 12), (2, 7, 8, 13), (3, 4, 9, 14)]
MASK32 = 0xFFFFFFFF
LANES = 16

# Offsets in struct KernelJob.
JOB_V, JOB_M, JOB_PREFIX, JOB_ZERO_TAIL = 0, 64, 128, 132


# ----------------------------------------------------------------------------
# The operation graph

class Node:
    __slots__ = ("id", "op", "args", "imm", "uniform", "batch", "uses", "height")

    def __init__(self, nid, op, args, imm, uniform, batch):
        self.id, self.op, self.args, self.imm = nid, op, args, imm
        self.uniform, self.batch = uniform, batch
        self.uses = []
        self.height = 0

    def __repr__(self):
        return f"n{self.id}:{self.op}"


class Graph:
    """Hash-consed operations; 'zero' is folded away where it appears."""

    def __init__(self):
        self.nodes = []
        self.memo = {}
        self.zero = self._new("zero", (), None, True, None)

    def _new(self, op, args, imm, uniform, batch):
        n = Node(len(self.nodes), op, args, imm, uniform, batch)
        self.nodes.append(n)
        return n

    def get(self, op, args=(), imm=None, batch=None):
        if op in ("add", "xor"):
            args = tuple(a for a in args if a is not self.zero)
            if len(args) == 1:
                return args[0]
            args = tuple(sorted(args, key=lambda a: a.id))
        uniform = all(a.uniform for a in args) if args else op not in ("nonce",)
        key = (op, tuple(a.id for a in args), imm, None if uniform else batch)
        if key not in self.memo:
            self.memo[key] = self._new(op, args, imm, uniform, None if uniform else batch)
        return self.memo[key]

    def add(self, a, b):
        return self.get("add", (a, b))

    def xor(self, a, b):
        return self.get("xor", (a, b))

    def ror(self, a, k):
        return self.get("ror", (a,), k)

    def sum3(self, a, b, m):
        """a + b + m with the uniform terms first, the latest-ready term (b) last."""
        terms = [t for t in (a, m, b) if t is not self.zero]
        uni = [t for t in terms if t.uniform]
        lane = [t for t in terms if not t.uniform]
        acc = None
        for t in uni + lane:
            acc = t if acc is None else self.add(acc, t)
        return acc


def build_graph(zero_tail, batches):
    g = Graph()
    outputs = []
    for b in range(batches):
        nonce = g.get("nonce", batch=b)
        v = [g.get("v", imm=i) for i in range(16)]
        m = [g.get("m", imm=i) for i in range(16)]
        m[11] = nonce
        if zero_tail:
            m[13] = m[14] = m[15] = g.zero
        # The rest of round 1's G(1, 6, 11, 12): v[1] already holds a + b.
        v[1] = g.add(v[1], nonce)
        v[12] = g.ror(g.xor(v[12], v[1]), 8)
        v[11] = g.add(v[11], v[12])
        v[6] = g.ror(g.xor(v[6], v[11]), 7)
        for r in range(1, 7):
            s = SCHEDULE[r]
            for step, quads in enumerate((COLUMNS, DIAGONALS)):
                for j, (a, bb, c, d) in enumerate(quads):
                    x, y = m[s[8 * step + 2 * j]], m[s[8 * step + 2 * j + 1]]
                    v[a] = g.sum3(v[a], v[bb], x)
                    v[d] = g.ror(g.xor(v[d], v[a]), 16)
                    v[c] = g.add(v[c], v[d])
                    v[bb] = g.ror(g.xor(v[bb], v[c]), 12)
                    v[a] = g.sum3(v[a], v[bb], y)
                    v[d] = g.ror(g.xor(v[d], v[a]), 8)
                    v[c] = g.add(v[c], v[d])
                    v[bb] = g.ror(g.xor(v[bb], v[c]), 7)
        word0 = g.xor(v[0], v[8])
        swapped = g._new("bswap", (word0,), None, False, b)
        flag = g._new("cmple", (swapped, g.get("prefix")), None, False, b)
        outputs.append(flag)
    return g, outputs


def live_nodes(outputs):
    seen, order = set(), []

    def visit(n):
        stack = [(n, False)]
        while stack:
            node, done = stack.pop()
            if done:
                order.append(node)
                continue
            if node.id in seen:
                continue
            seen.add(node.id)
            stack.append((node, True))
            for a in node.args:
                if a.id not in seen:
                    stack.append((a, False))

    for o in outputs:
        visit(o)
    return order  # topological


# ----------------------------------------------------------------------------
# A plain model to check the graph against

def rotr(x, k):
    return ((x >> k) | (x << (32 - k))) & MASK32


def g_half(v, a, b, c, d, x, r1, r2):
    v[a] = (v[a] + v[b] + x) & MASK32
    v[d] = rotr(v[d] ^ v[a], r1)
    v[c] = (v[c] + v[d]) & MASK32
    v[b] = rotr(v[b] ^ v[c], r2)


def compress_word0(cv, m, block_len, flags):
    v = list(cv) + IV[:4] + [0, 0, block_len, flags]
    for r in range(7):
        s = SCHEDULE[r]
        for step, quads in enumerate((COLUMNS, DIAGONALS)):
            for j, (a, b, c, d) in enumerate(quads):
                g_half(v, a, b, c, d, m[s[8 * step + 2 * j]], 16, 12)
                g_half(v, a, b, c, d, m[s[8 * step + 2 * j + 1]], 8, 7)
    return v[0] ^ v[8]


def kernel_job(cv, m, block_len, flags):
    """The per-job state as HeaderMidstate::kernel_job builds it."""
    v = list(cv) + IV[:4] + [0, 0, block_len, flags]
    for (a, b, c, d), i in zip(COLUMNS, (0, 2, 4, 6)):
        g_half(v, a, b, c, d, m[i], 16, 12)
        g_half(v, a, b, c, d, m[i + 1], 8, 7)
    for (a, b, c, d), i in zip(DIAGONALS, (8, 10, 12, 14)):
        g_half(v, a, b, c, d, m[i], 16, 12)
        if i != 10:
            g_half(v, a, b, c, d, m[i + 1], 8, 7)
    v[1] = (v[1] + v[6]) & MASK32
    return v


def evaluate(graph, live, job_v, job_m, nonces):
    val = {}
    for n in live:
        if n.op == "zero":
            val[n.id] = 0
        elif n.op == "v":
            val[n.id] = job_v[n.imm]
        elif n.op == "m":
            val[n.id] = job_m[n.imm]
        elif n.op == "nonce":
            val[n.id] = nonces[n.batch]
        elif n.op == "add":
            val[n.id] = (val[n.args[0].id] + val[n.args[1].id]) & MASK32
        elif n.op == "xor":
            val[n.id] = val[n.args[0].id] ^ val[n.args[1].id]
        elif n.op == "ror":
            val[n.id] = rotr(val[n.args[0].id], n.imm)
        elif n.op == "bswap":
            val[n.id] = int.from_bytes(val[n.args[0].id].to_bytes(4, "little"), "big")
        elif n.op == "cmple":
            val[n.id] = val[n.args[0].id]
        elif n.op == "prefix":
            val[n.id] = 0
    return val


def check(batches):
    rng = random.Random(7)
    for zero_tail in (True, False):
        g, outs = build_graph(zero_tail, batches)
        live = live_nodes(outs)
        for _ in range(200):
            cv = [rng.getrandbits(32) for _ in range(8)]
            m = [rng.getrandbits(32) for _ in range(16)]
            if zero_tail:
                m[13] = m[14] = m[15] = 0
            block_len, flags = rng.choice([(52, 10), (60, 10), (64, 10)])
            jm = list(m)
            jm[11] = 0
            jv = kernel_job(cv, jm, block_len, flags)
            nonces = [rng.getrandbits(32) for _ in range(batches)]
            val = evaluate(g, live, jv, jm, nonces)
            for b, o in enumerate(outs):
                mm = list(m)
                mm[11] = nonces[b]
                want = compress_word0(cv, mm, block_len, flags)
                got = int.from_bytes(val[o.id].to_bytes(4, "big"), "little")
                if want != got:
                    sys.exit(f"graph check failed (zero_tail={zero_tail}, batch {b})")
    print(f"graph check passed ({batches} batch(es), 400 random jobs)")


# ----------------------------------------------------------------------------
# Scheduling

PORTS = {"add": ("p0", "p5"), "xor": ("p0", "p5"), "ror": ("p0",),
         "bswap": ("p5",), "cmple": ("p5",)}
LATENCY = {"add": 1, "xor": 1, "ror": 1, "bswap": 1, "cmple": 3}


def schedule(live, registers):
    # The nonce vectors are ready in registers when the body starts.
    lane = [n for n in live if not n.uniform and n.op != "nonce"]
    ids = {n.id for n in lane}
    for n in lane:
        n.uses = []
    for n in lane:
        for a in n.args:
            if a.id in ids:
                a.uses.append(n)
    for n in reversed(lane):  # live is topological
        n.height = LATENCY[n.op] + max((u.height for u in n.uses), default=0)

    preds_left = {n.id: sum(1 for a in n.args if a.id in ids) for n in lane}
    uses_left = {n.id: len(n.uses) for n in lane}
    ready_at = {}
    ready = [n for n in lane if preds_left[n.id] == 0]
    for n in ready:
        ready_at[n.id] = 0
    order = []
    cycle = 0
    live_count = 0
    while ready:
        free = {"p0": 1, "p5": 1}
        issued = True
        while issued:
            issued = False
            cands = [n for n in ready if ready_at[n.id] <= cycle and
                     any(free[p] for p in PORTS[n.op])]
            if not cands:
                break

            def freed(n):
                return sum(1 for a in n.args if a.id in ids and uses_left[a.id] == 1)

            if live_count >= registers - 2:
                best = max(cands, key=lambda n: (freed(n) - 1, n.height, -n.id))
            else:
                best = max(cands, key=lambda n: (n.height, freed(n), -n.id))
            # Adds and xors leave pipe 0 to the rotations when they can.
            port = "p5" if "p5" in PORTS[best.op] and free["p5"] else "p0"
            free[port] = 0
            ready.remove(best)
            order.append(best)
            issued = True
            for a in best.args:
                if a.id in ids:
                    uses_left[a.id] -= 1
                    if uses_left[a.id] == 0:
                        live_count -= 1
            if best.op != "cmple":
                live_count += 1
            for u in best.uses:
                preds_left[u.id] -= 1
                if preds_left[u.id] == 0:
                    ready.append(u)
                    ready_at[u.id] = cycle + LATENCY[best.op]
                else:
                    ready_at[u.id] = max(ready_at.get(u.id, 0), cycle + LATENCY[best.op])
        cycle += 1
    assert len(order) == len(lane)
    return order, cycle


# ----------------------------------------------------------------------------
# Register allocation and code

class Frame:
    """The 1 KiB block: byte-swap mask, uniform table, spill slots."""

    def __init__(self, uniform_nodes, max_spills):
        self.mask = 0
        self.slot = {}
        off = 64
        for n in uniform_nodes:
            self.slot[n.id] = off
            off += 4
        self.spill_base = (off + 63) // 64 * 64
        self.spill_slots = max_spills
        self.size = self.spill_base + 64 * max_spills
        if self.size > 1024:
            raise SystemExit(f"frame of {self.size} bytes does not fit the 1 KiB block")


def allocate(order, pinned, frame, nonce_regs, registers=32):
    """Returns the loop body's instruction lines; counts spills and reloads."""
    pos = {n.id: i for i, n in enumerate(order)}
    next_uses = {n.id: [pos[u.id] for u in n.uses] for n in order}
    reg_of = {}          # value id -> register number
    holder = {}          # register number -> value id
    in_memory = {}       # value id -> spill offset
    free_slots = list(range(frame.spill_slots))
    free_regs = [r for r in range(registers) if r not in pinned]
    lines = []
    stats = {"spills": 0, "reloads": 0, "ops": 0}

    # Nonce vectors of batches 1.. come from the pinned running nonce.
    for b, r in nonce_regs.items():
        reg_of[("nonce", b)] = r

    def next_use(vid, now):
        for p in next_uses.get(vid, []):
            if p > now:
                return p
        return 1 << 30

    def uniform_operand(n):
        return f"dword ptr [rsp+{frame.slot[n.id]}] {{1to16}}"

    def spill_operand(vid):
        return f"zmmword ptr [rsp+{frame.spill_base + 64 * in_memory[vid]}]"

    def take_register(now, keep):
        if free_regs:
            return free_regs.pop(0)
        victim = max((r for r in holder if holder[r] not in keep),
                     key=lambda r: next_use(holder[r], now))
        vid = holder.pop(victim)
        if vid not in in_memory:
            if not free_slots:
                raise SystemExit("out of spill slots")
            in_memory[vid] = free_slots.pop(0)
            lines.append(f"vmovdqa64 {spill_operand(vid)}, zmm{victim}")
            stats["spills"] += 1
        del reg_of[vid]
        return victim

    def release(vid):
        if vid in reg_of:
            r = reg_of.pop(vid)
            del holder[r]
            free_regs.append(r)
        if vid in in_memory:
            free_slots.append(in_memory.pop(vid))

    def lane_id(a):
        return ("nonce", a.batch) if a.op == "nonce" else a.id

    for i, n in enumerate(order):
        lane_args = [a for a in n.args if not a.uniform]
        keep = {lane_id(a) for a in lane_args}
        # Operands: registers, or one spilled value as a memory operand.
        operands = []
        memory_used = False
        for k, a in enumerate(n.args):
            if a.uniform:
                operands.append(uniform_operand(a))
                memory_used = True
                continue
            vid = lane_id(a)
            if vid in reg_of:
                operands.append(f"zmm{reg_of[vid]}")
            else:
                operands.append(None)  # decided below
        for k, a in enumerate(n.args):
            if operands[k] is not None:
                continue
            vid = lane_id(a)
            may_be_memory = n.op in ("add", "xor", "ror") and not memory_used
            if may_be_memory:
                operands[k] = spill_operand(vid)
                memory_used = True
            else:
                r = take_register(i, keep)
                lines.append(f"vmovdqa64 zmm{r}, {spill_operand(vid)}")
                stats["reloads"] += 1
                reg_of[vid], holder[r] = r, vid
                operands[k] = f"zmm{r}"
        # Operands that die here free their registers before the result takes one.
        for a in lane_args:
            vid = lane_id(a)
            if not isinstance(vid, tuple) and next_use(vid, i) == 1 << 30:
                release(vid)
        if n.op == "cmple":  # unsigned less-or-equal into mask register k(b + 1)
            lines.append(f"vpcmpud k{n.batch + 1}, {operands[0]}, {operands[1]}, 2")
            stats["ops"] += 1
            continue
        r = take_register(i, keep)
        reg_of[n.id], holder[r] = r, n.id
        if n.op in ("add", "xor"):
            # The memory or broadcast operand goes last.
            if operands[0].endswith("}") or "ptr" in operands[0]:
                operands.reverse()
            mnemonic = "vpaddd" if n.op == "add" else "vpxord"
            lines.append(f"{mnemonic} zmm{r}, {operands[0]}, {operands[1]}")
        elif n.op == "ror":
            lines.append(f"vprord zmm{r}, {operands[0]}, {n.imm}")
        elif n.op == "bswap":
            lines.append(f"vpshufb zmm{r}, {operands[0]}, zmmword ptr [rsp+{frame.mask}]")
        stats["ops"] += 1
    return lines, stats


def prologue_lines(uniform_nodes, frame):
    """Scalar code that fills the uniform table from the job (rdi)."""
    out = []
    for n in uniform_nodes:
        dst = f"dword ptr [rsp+{frame.slot[n.id]}]"
        if n.op == "v":
            out += [f"mov eax, dword ptr [rdi+{JOB_V + 4 * n.imm}]"]
        elif n.op == "prefix":
            out += [f"mov eax, dword ptr [rdi+{JOB_PREFIX}]"]
        elif n.op == "m":
            out += [f"mov eax, dword ptr [rdi+{JOB_M + 4 * n.imm}]"]
        elif n.op == "const":
            out += [f"mov eax, {n.imm}"]
        elif n.op in ("add", "xor"):
            a, b = n.args
            mn = "add" if n.op == "add" else "xor"
            out += [f"mov eax, dword ptr [rsp+{frame.slot[a.id]}]",
                    f"{mn} eax, dword ptr [rsp+{frame.slot[b.id]}]"]
        elif n.op == "ror":
            out += [f"mov eax, dword ptr [rsp+{frame.slot[n.args[0].id]}]",
                    f"ror eax, {n.imm}"]
        else:
            raise AssertionError(n.op)
        out.append(f"mov {dst}, eax")
    return out


def variant(zero_tail, batches, label, stats_out):
    g, outs = build_graph(zero_tail, batches)
    live = live_nodes(outs)
    # Batch b > 0 takes its nonces from the running nonce vector plus 16 b.
    consts = {b: g._new("const", (), LANES * b, True, None) for b in range(1, batches)}
    uniform = [n for n in live if n.uniform and n.op != "zero"] + list(consts.values())
    order, cycles = schedule(live, 32 - batches)
    frame = Frame(uniform, max_spills=(1024 - 64 - 4 * len(uniform)) // 64 - 1)
    # zmm31 holds the running nonce of batch 0, zmm30.. those of the batches after.
    nonce_regs = {b: 31 - b for b in range(batches)}
    body, st = allocate(order, set(nonce_regs.values()), frame, nonce_regs)
    stats_out.append((label, len(order), cycles, st))

    lines = prologue_lines(uniform, frame)
    lines += ["vmovdqa64 zmm0, zmmword ptr [rip+BSWAP_MASK]",
              f"vmovdqa64 zmmword ptr [rsp+{frame.mask}], zmm0",
              "vpbroadcastd zmm31, esi",
              "vpaddd zmm31, zmm31, zmmword ptr [rip+LANE_OFFSETS]",
              "xor r8d, r8d",
              f"{label}_loop:"]
    for b in range(1, batches):
        lines.append(f"vpaddd zmm{31 - b}, zmm31, "
                     f"dword ptr [rsp+{frame.slot[consts[b].id]}] {{1to16}}")
    lines += body
    # The flags of all batches into rax, the lowest nonce in bit 0.
    lines.append("kmovw eax, k1")
    for b in range(1, batches):
        lines += [f"kmovw ecx, k{b + 1}", f"shl rcx, {LANES * b}", "or rax, rcx"]
    lines += ["test rax, rax",
              f"jnz {label}_hit",
              f"{label}_next:",
              f"vpaddd zmm31, zmm31, dword ptr [rip+STEP] {{1to16}}",
              f"add r8, {LANES * batches}",
              "cmp r8, rdx",
              f"jb {label}_loop",
              "mov eax, edx",
              "jmp .Ldone",
              f"{label}_hit:",
              # Lanes past the end of the run do not count.
              "mov rcx, rdx",
              "sub rcx, r8",
              f"cmp rcx, {LANES * batches}",
              f"jae {label}_found",
              "mov r9d, 1",
              "shl r9, cl",
              "dec r9",
              "and rax, r9",
              f"jz {label}_next",
              f"{label}_found:",
              "bsf rax, rax",
              "add eax, r8d",
              "jmp .Ldone"]
    return lines


def emit(batches, windows, stats_out):
    name = "tavren_scan_avx512_gen"
    out = []
    out.append("// Generated by tools/gen_kernel_avx512.py; do not edit. Calling convention: "
               + ("Windows x64." if windows else "System V AMD64."))
    if not windows:
        out += ["#if defined(__ELF__)", '.section .note.GNU-stack,"",%progbits', "#endif"]
    out += [".intel_syntax noprefix", f".global {name}"]
    if not windows:
        out += ["#if defined(__ELF__)", f".type {name},@function", "#endif"]
    out += [".text", ".p2align 6", f"{name}:"]
    if windows:
        # rdi, rsi and xmm6..xmm15 belong to the caller; the System V argument
        # registers carry the arguments from here on.
        out += ["push rdi", "push rsi", "push rbp", "mov rbp, rsp",
                "sub rsp, 160", "and rsp, -16"]
        for i in range(6, 16):
            out.append(f"vmovdqu xmmword ptr [rsp+{16 * (i - 6)}], xmm{i}")
        out += ["mov rdi, rcx", "mov esi, edx", "mov edx, r8d"]
    else:
        out += ["push rbp", "mov rbp, rsp", "mov edx, edx"]
    out += ["sub rsp, 1024", "and rsp, -1024",
            "xor eax, eax",
            "test edx, edx",
            "jz .Ldone",
            f"cmp dword ptr [rdi+{JOB_ZERO_TAIL}], 0",
            "je .Lfull_tail_start"]
    out += variant(True, batches, ".Lzero_tail", stats_out)
    out.append(".Lfull_tail_start:")
    out += variant(False, batches, ".Lfull_tail", stats_out)
    out.append(".Ldone:")
    out.append("vzeroupper")
    if windows:
        out.append("lea rsp, [rbp-160]")
        out.append("and rsp, -16")
        for i in range(6, 16):
            out.append(f"vmovdqu xmm{i}, xmmword ptr [rsp+{16 * (i - 6)}]")
        out += ["mov rsp, rbp", "pop rbp", "pop rsi", "pop rdi", "ret"]
    else:
        out += ["mov rsp, rbp", "pop rbp", "ret"]
        out += ["#if defined(__ELF__)", f".size {name}, .-{name}", "#endif"]
    out += [".section .rodata" if not windows else ".section .rdata,\"dr\"",
            ".p2align 6",
            "BSWAP_MASK:"]
    for q in range(4):
        out.append(".byte " + ", ".join(str(x) for x in
                                        (3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12)))
    out.append("LANE_OFFSETS:")
    out.append(".long " + ", ".join(str(i) for i in range(LANES)))
    out.append("STEP:")
    out.append(f".long {LANES * batches}")

    text = []
    for line in out:
        if line.endswith(":") or line.startswith((".", "#", "//")):
            text.append(line)
        else:
            text.append("        " + line)
    return "\n".join(text) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--batches", type=int, default=1)
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--stats", action="store_true")
    ap.add_argument("--outdir", default=os.path.join(os.path.dirname(__file__), "..", "src", "pow"))
    args = ap.parse_args()
    if args.check:
        check(args.batches)
    stats = []
    for windows, suffix in ((False, "posix"), (True, "windows")):
        text = emit(args.batches, windows, stats)
        path = os.path.join(args.outdir, f"kernel_avx512_gen_{suffix}.S")
        with open(path, "w") as f:
            f.write(text)
    if args.stats:
        for label, ops, cycles, st in stats[:2]:
            print(f"{label}: {ops} lane operations for {LANES * args.batches} candidates, "
                  f"{cycles} cycles as scheduled on two pipes, {st['spills']} spills, "
                  f"{st['reloads']} reloads")


if __name__ == "__main__":
    main()
