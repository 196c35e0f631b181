// The x86 opcode map in this project's own compact notation: the source from
// which the attribute tables are built at compile time (opcode_map_build.h).
//
// One line per opcode or range of opcodes:
//
//     <op>[-<op>]  <no-prefix attributes>  [| <pfx>: <attributes>] ...
//
// <pfx> is 66, f3 or f2: the attribute the opcode has when that is the last
// legacy prefix (or the VEX/EVEX pp field). An opcode with any prefix column
// gets "has variants" in its no-prefix entry automatically. A '-' stands for
// "no attribute of its own" (the no-prefix entry then only says "look at the
// variant"). Text after '#' is a comment.
//
// Attribute tokens:
//   M  ModRM follows          F  64-bit operand by default     S  second imm8
//   O  memory offset          N  bit 23 marker                 V  has variants
//   I1..I7 immediate kind     G<n> group   E<n> escape   P<n> prefix id
//   X  VEX/EVEX allowed       XO VEX/EVEX only                 EO EVEX only
//   SC EVEX-scalable operand size
//   v = X        v1 = X XO        ev = X EO        es = X EO SC
//
// Group lines are the same with a ModRM.reg value (0-7) or range in place of
// the opcode.
#pragma once

namespace opcode_map {

// ---- the one-byte map -------------------------------------------------------
inline constexpr const char map_primary[] = R"(
00-03  M                       # add
04     I1
05     I6
08-0b  M                       # or
0c     I1
0d     I6
0f     E1                      # two-byte escape
10-13  M                       # adc
14     I1
15     I6
18-1b  M                       # sbb
1c     I1
1d     I6
20-23  M                       # and
24     I1
25     I6
26     P7                      # es
28-2b  M                       # sub
2c     I1
2d     I6
2e     P5                      # cs
30-33  M                       # xor
34     I1
35     I6
36     P10                     # ss
38-3b  M                       # cmp
3c     I1
3d     I6
3e     P6                      # ds
40-4f  P12                     # rex
50-5f  F                       # push, pop
62     P15 M                   # evex, bound
63     M                       # movsxd, arpl
64     P8                      # fs
65     P9                      # gs
66     P1                      # operand size
67     P11                     # address size
68     I6                      # push imm
69     I6 M                    # imul imm
6a     I1 F                    # push imm8
6b     I1 M                    # imul imm8
70-7f  I1 N                    # jcc rel8
80     G1 I1 M
81     G1 I6 M
82-83  G1 I1 M
84-8e  M                       # test xchg mov lea mov-sreg
8f     G2 M F
9a     I5                      # far call
9c-9d  F                       # pushf popf
a0-a3  O N                     # mov moffs
a4-a7  N                       # movs cmps
a8     I1 N                    # test imm8
a9     I6 N                    # test imm
aa-af  N                       # stos lods scas
b0-b7  I1                      # mov imm8
b8-bf  I7                      # mov imm
c0-c1  G3 I1 M
c2     I2 F                    # ret imm16
c4     P14 M                   # vex3, les
c5     P13 M                   # vex2, lds
c6     G4 I1 M
c7     G5 I6 M
c8     I2 S                    # enter
c9     F                       # leave
ca     I2                      # far ret imm16
cd     I1                      # int
d0-d3  G3 M
d4     I1                      # aam
d5     P16 I1                  # rex2, aad
d8-df  M                       # x87
e0-e3  I1 F                    # loop jrcxz
e4-e7  I1 N                    # in out imm8
e8-e9  I6 F                    # call jmp rel32
ea     I5                      # far jmp
eb     I1 F                    # jmp rel8
ec-ef  N                       # in out dx
f0     P4                      # lock
f2     P3                      # repne
f3     P2                      # rep
f6     G6 M
f7     G7 M
fe     G8 M
ff     G9 M
)";

// ---- the two-byte map: 0x0F xx, and VEX/EVEX map 1 ------------------------
inline constexpr const char map_0f[] = R"(
00     G10 M
01     G11 M
02-03  M                       # lar, lsl
05-08  0                       # syscall, clts, sysret, invd
09     0     | f3: 0           # wbinvd, wbnoinvd
0b     0                       # ud2
0d     G12 M                   # prefetch group, hint nop
0e     0                       # femms
10-11  M v   | 66: M v  | f3: M v  | f2: M v     # movups movupd movss movsd
12     M v   | 66: M v  | f3: M v  | f2: M v     # movlps movlpd movsldup movddup
13     M v   | 66: M v
14-15  M v   | 66: M v                           # unpck
16     M v   | 66: M v  | f3: M v                # movhps movhpd movshdup
17     M v   | 66: M v
18     G13 M
1a-1b  M     | 66: M    | f3: M    | f2: M       # bound-register forms
1c     G14 M
1e     G15 M
1f     M                       # nop Ev
20-23  M                       # mov to and from control and debug registers
28-29  M v   | 66: M v                           # movaps movapd
2a     M     | 66: M    | f3: M v  | f2: M v     # cvtpi2ps cvtpi2pd cvtsi2ss cvtsi2sd
2b     M v   | 66: M v                           # movntps movntpd
2c-2d  M     | 66: M    | f3: M v  | f2: M v     # cvt(t)ps2pi cvt(t)pd2pi cvt(t)ss2si cvt(t)sd2si
2e-2f  M v   | 66: M v                           # ucomis comis
30-35  N                       # wrmsr rdtsc rdmsr rdpmc sysenter sysexit
37     N                       # getsec
38     E2
3a     E3
# The mask instructions share opcodes with CMOVcc and SETcc and select their
# forms by 0x66/0xF2, so those opcodes have variants. A stray 0xF3 (or 0xF2
# outside 0x92/0x93) before such a CMOVcc or SETcc finds no entry and reads
# as an opcode without ModRM; no compiler or assembler emits those prefixes
# there, and the table counts leave no room for entries of their own.
40     M                       # cmovcc
41-42  M v   | 66: M v                           # cmovcc, kand kandn
43     M
44-47  M v   | 66: M v                           # cmovcc, knot kor kxnor kxor
48-49  M
4a-4b  M v   | 66: M v                           # cmovcc, kadd kunpck
4c-4f  M
50     M v   | 66: M v                           # movmskps movmskpd
51     M v   | 66: M v  | f3: M v  | f2: M v     # sqrt
52-53  M v   | f3: M v                           # rsqrt rcp
54-57  M v   | 66: M v                           # and andn or xor
58-59  M v   | 66: M v  | f3: M v  | f2: M v     # add mul
5a     M v   | 66: M v  | f3: M v  | f2: M v     # fp conversions
5b     M v   | 66: M v  | f3: M v                # cvtdq2ps cvtps2dq cvttps2dq
5c-5f  M v   | 66: M v  | f3: M v  | f2: M v     # sub min div max
60-6b  M     | 66: M v                           # punpck, pcmpgt, pack
6c-6d  -     | 66: M v                           # punpcklqdq punpckhqdq
6e     M     | 66: M v                           # movd/movq to a vector register
6f     M     | 66: M v  | f3: M v  | f2: M ev    # movq movdqa movdqu vmovdqu8/16
70     M I1  | 66: M I1 v | f3: M I1 v | f2: M I1 v   # pshufw pshufd pshufhw pshuflw
71     G16 M
72     G17 M
73     G18 M
74-76  M     | 66: M v                           # pcmpeq
77     v                       # emms, vzeroupper, vzeroall
78-79  M v   | 66: M ev | f3: M ev | f2: M ev    # vmread vmwrite, unsigned conversions
7a-7b  -     | 66: M ev | f3: M ev | f2: M ev    # quadword and unsigned conversions
7c-7d  -     | 66: M v  | f2: M v                # hadd hsub
7e     M     | 66: M v  | f3: M v                # movd/movq from a vector register, movq
7f     M     | 66: M v  | f3: M v  | f2: M ev
80-8f  I6 F                    # jcc rel32
90-91  M v   | 66: M v                           # setcc, kmov
92-93  M v   | 66: M v  | f2: M v                # setcc, kmov to and from registers
94-97  M
98-99  M v   | 66: M v                           # setcc, kortest ktest
9a-9f  M
a0-a1  F                       # push fs, pop fs
a2     0                       # cpuid
a3     M                       # bt
a4     M I1                    # shld imm
a5     M                       # shld cl
a6     G19 M
a7     G20 M
a8-a9  F                       # push gs, pop gs
aa     0                       # rsm
ab     M                       # bts
ac     M I1                    # shrd imm
ad     M                       # shrd cl
ae     G21 M
af     M                       # imul
b0-b7  M                       # cmpxchg lss btr lfs lgs movzx
b8     0     | f3: M                             # jmpe, popcnt
b9     G22 M
ba     G23 I1 M
bb     M                       # btc
bc-bd  M     | 66: M    | f3: M    | f2: M       # bsf tzcnt, bsr lzcnt (only F3 changes them)
be-bf  M                       # movsx
c0-c1  M                       # xadd
c2     M I1 v | 66: M I1 v | f3: M I1 v | f2: M I1 v   # cmp
c3     M                       # movnti
c4-c5  M I1  | 66: M I1 v                        # pinsrw pextrw
c6     M I1 v | 66: M I1 v                       # shufps shufpd
c7     G24 M
c8-cf  0                       # bswap
d0     -     | 66: M v  | f2: M v                # addsub
d1-d5  M     | 66: M v
d6     -     | 66: M v  | f3: M    | f2: M       # movq movq2dq movdq2q
d7-df  M     | 66: M v
e0-e5  M     | 66: M v
e6     -     | 66: M v  | f3: M v  | f2: M v     # cvttpd2dq cvtdq2pd cvtpd2dq
e7-ef  M     | 66: M v
f0     -     | f2: M v                           # lddqu
f1-fe  M     | 66: M v
)";

// ---- the three-byte map 0x0F 0x38 xx, and VEX/EVEX map 2 ------------------
inline constexpr const char map_0f38[] = R"(
00-0b  M     | 66: M v                           # pshufb ... pmulhrsw
0c-0f  -     | 66: M v1                          # vpermilps/pd, vtestps/pd
10     -     | 66: M v  | f3: M ev               # pblendvb vpsrlvw, vpmovuswb
11-12  -     | 66: M ev | f3: M ev               # vpsravw vpsllvw, vpmovus*
13     -     | 66: M v1 | f3: M ev               # vcvtph2ps, vpmovusdw
14-15  -     | 66: M v  | f3: M ev               # blendvps/pd vprorv vprolv, vpmovus*
16     -     | 66: M v1                          # vpermps
17     -     | 66: M v                           # ptest
18-1a  -     | 66: M v1                          # vbroadcast
1b     -     | 66: M ev                          # vbroadcastf32x8
1c-1e  M     | 66: M v                           # pabs
1f     -     | 66: M ev                          # vpabsq
20-25  -     | 66: M v  | f3: M ev               # pmovsx, vpmov (down-converting)
26-27  -     | 66: M ev | f3: M ev               # vptestm, vptestnm
28-2a  -     | 66: M v  | f3: M ev               # pmuldq pcmpeqq movntdqa, mask moves
2b     -     | 66: M v                           # packusdw
2c-2f  -     | 66: M v1                          # vmaskmov, vscalef
30-35  -     | 66: M v  | f3: M ev               # pmovzx, vpmov (down-converting)
36     -     | 66: M v1                          # vpermd
37     -     | 66: M v                           # pcmpgtq
38-3a  -     | 66: M v  | f3: M ev               # pmins pminuw, mask moves
3b-41  -     | 66: M v                           # pminud pmax* pmulld phminposuw
42-44  -     | 66: M ev                          # vgetexp, vplzcnt
45-47  -     | 66: M v1                          # variable shifts
49     M v1  | 66: M v1 | f2: M v1               # tile configuration, tilezero
4b     -     | 66: M v1 | f3: M v1 | f2: M v1    # tile loads and stores
4c-4f  -     | 66: M ev                          # vrcp14 vrsqrt14
50-51  M v1  | 66: M v  | f3: M v1 | f2: M v1    # dot products of bytes
52     -     | 66: M v  | f3: M ev | f2: M ev    # vpdpwssd vdpbf16ps vp4dpwssd
53     -     | 66: M v  | f2: M ev               # vpdpwssds vp4dpwssds
54-55  -     | 66: M ev                          # vpopcnt
58-5a  -     | 66: M v1                          # vpbroadcastd/q vbroadcasti128
5b     -     | 66: M ev                          # vbroadcasti32x8
5c     -     | f3: M v1 | f2: M v1               # tile dot products (bf16, fp16)
5e     M v1  | 66: M v1 | f3: M v1 | f2: M v1    # tile dot products (int8)
62-63  -     | 66: M ev                          # vpexpand, vpcompress (bytes, words)
64-66  -     | 66: M ev                          # vpblendm vblendm
68     -     | f2: M ev                          # vp2intersect
6c     M v1  | 66: M v1                          # tile complex products
70-71  -     | 66: M ev                          # vpshldv
72     -     | 66: M ev | f3: M v  | f2: M ev    # vpshrdvw, vcvtneps2bf16, vcvtne2ps2bf16
73     -     | 66: M ev                          # vpshrdv
75-77  -     | 66: M ev                          # vpermi2
78-79  -     | 66: M v1                          # vpbroadcastb/w
7a-7f  -     | 66: M ev                          # broadcasts from registers, vpermt2
80-82  -     | 66: M                             # invept invvpid invpcid
83     -     | 66: M ev                          # vpmultishiftqb
88-8b  -     | 66: M ev                          # vexpand vcompress
8c     -     | 66: M v1                          # vpmaskmov
8d     -     | 66: M ev                          # vperm
8e     -     | 66: M v1                          # vpmaskmov store
8f     -     | 66: M ev                          # vpshufbitqmb
90-93  -     | 66: M v1                          # gathers
96-99  -     | 66: M v1                          # fma
9a-9b  -     | 66: M v1 | f2: M ev               # fma, v4fmadd
9c-9f  -     | 66: M v1                          # fma
a0-a3  -     | 66: M ev                          # scatters
a6-a9  -     | 66: M v1                          # fma
aa-ab  -     | 66: M v1 | f2: M ev               # fma, v4fnmadd
ac-af  -     | 66: M v1                          # fma
b0     M v1  | 66: M v1 | f3: M v1 | f2: M v1    # bf16/fp16 conversions
b1     -     | 66: M v1 | f3: M v1               # bf16/fp16 broadcasts
b4-b5  -     | 66: M v1                          # vpmadd52
b6-bf  -     | 66: M v1                          # fma
c4     -     | 66: M ev                          # vpconflict
c6     G25 M
c7     G26 M
c8     M     | 66: M ev                          # sha1nexte, vexp2
c9     M                                         # sha1msg1
ca     M     | 66: M ev                          # sha1msg2, vrcp28
cb-cd  M     | 66: M ev | f2: M v1               # sha256 rounds and messages, vrcp28 vrsqrt28, sha512
cf     -     | 66: M v                           # gf2p8mulb
d2-d3  M v1  | 66: M v1 | f3: M v1               # dot products of words
d8     -     | f3: M                             # wide key-locker group
da     M v1  | 66: M v1 | f3: M v1 | f2: M v1    # sm3 sm4
db     -     | 66: M v                           # aesimc
dc-df  -     | 66: M v  | f3: M                  # aes rounds, key-locker rounds
e0-ef  -     | 66: M v1                          # cmpccxadd
f0-f1  M     | 66: M    | f2: M                  # movbe, crc32
f2     M v1                                      # andn
f3     G27 M
f5     M v1  | 66: M    | f3: M v1 | f2: M v1    # bzhi wrussd pext pdep
f6     M     | 66: M    | f3: M    | f2: M v1    # wrssd adcx adox mulx
f7     M v1  | 66: M v1 | f3: M v1 | f2: M v1    # bextr shlx sarx shrx
f8     -     | 66: M    | f3: M    | f2: M       # movdir64b enqcmds enqcmd
f9     M                                         # movdiri
fa-fb  -     | f3: M                             # encodekey
fc     M     | 66: M    | f3: M    | f2: M       # aadd aand axor aor
)";

// ---- the three-byte map 0x0F 0x3A xx, and VEX/EVEX map 3 ------------------
inline constexpr const char map_0f3a[] = R"(
00-02  -     | 66: M I1 v1                       # vpermq vpermpd vpblendd
03     -     | 66: M I1 ev                       # valign
04-06  -     | 66: M I1 v1                       # vpermilps/pd vperm2f128
08     M I1 ev | 66: M I1 v                      # vrndscaleph, roundps
09     -     | 66: M I1 v                        # roundpd
0a     M I1 ev | 66: M I1 v                      # vrndscalesh, roundss
0b-0e  -     | 66: M I1 v                        # roundsd blendps blendpd pblendw
0f     M I1  | 66: M I1 v                        # palignr
14-17  -     | 66: M I1 v                        # pextr extractps
18-19  -     | 66: M I1 v1                       # vinsertf128 vextractf128
1a-1b  -     | 66: M I1 ev                       # vinsertf32x8 vextractf32x8
1d     -     | 66: M I1 v1                       # vcvtps2ph
1e-1f  -     | 66: M I1 ev                       # vpcmpu vpcmp
20-22  -     | 66: M I1 v                        # pinsrb insertps pinsrd
23     -     | 66: M I1 ev                       # vshuff32x4
25     -     | 66: M I1 ev                       # vpternlog
26-27  M I1 ev | 66: M I1 ev                     # vgetmant
30-33  -     | 66: M I1 v1                       # kshift
38-39  -     | 66: M I1 v1                       # vinserti128 vextracti128
3a-3b  -     | 66: M I1 ev                       # vinserti32x8 vextracti32x8
3e-3f  -     | 66: M I1 ev                       # vpcmpu vpcmp (bytes, words)
40-42  -     | 66: M I1 v                        # dpps dppd mpsadbw
43     -     | 66: M I1 ev                       # vshufi32x4
44     -     | 66: M I1 v                        # pclmulqdq
46     -     | 66: M I1 v1                       # vperm2i128
4a-4c  -     | 66: M I1 v1                       # vblendv
50-51  -     | 66: M I1 ev                       # vrange
54-55  -     | 66: M I1 ev                       # vfixupimm
56-57  M I1 ev | 66: M I1 ev                     # vreduce
60-63  -     | 66: M I1 v                        # pcmpestr pcmpistr
66-67  M I1 ev | 66: M I1 ev                     # vfpclass
70-73  -     | 66: M I1 ev                       # vpshld vpshrd
c2     M I1 ev | f3: M I1 ev                     # vcmpph vcmpsh
cc     M I1                                      # sha1rnds4
ce-cf  -     | 66: M I1 v                        # gf2p8affine
de     -     | 66: M I1 v1                       # sm3rnds2
df     -     | 66: M I1 v                        # aeskeygenassist
f0     -     | f3: M I1 | f2: M I1 v1            # hreset, rorx
)";

// ---- EVEX map 4: promoted legacy and new general-purpose instructions -----
inline constexpr const char map_4[] = R"(
00     M ev                                      # add
01     M es  | 66: M es
02     M ev
03     M es  | 66: M es
08     M ev                                      # or
09     M es  | 66: M es
0a     M ev
0b     M es  | 66: M es
10     M ev                                      # adc
11     M es  | 66: M es
12     M ev
13     M es  | 66: M es
18     M ev                                      # sbb
19     M es  | 66: M es
1a     M ev
1b     M es  | 66: M es
20     M ev                                      # and
21     M es  | 66: M es
22     M ev
23     M es  | 66: M es
24     M I1 es | 66: M I1 es                     # shld imm
28     M ev                                      # sub
29     M es  | 66: M es
2a     M ev
2b     M es  | 66: M es
2c     M I1 es | 66: M I1 es                     # shrd imm
30     M ev                                      # xor
31     M es  | 66: M es
32     M ev
33     M es  | 66: M es
38     M ev                                      # ccmp
39     M es  | 66: M es
3a     M ev
3b     M es  | 66: M es
40-4f  M es  | 66: M es | f2: M ev               # cmovcc cfcmovcc, setzucc
60-61  M es  | 66: M es                          # movbe
65     -     | 66: M ev                          # wrussd
66     M ev  | 66: M ev | f3: M ev               # wrssd adcx adox
69     M I6 es | 66: M I6 es                     # imul imm
6b     M I1 es | 66: M I1 es                     # imul imm8
80     G1 I1 M ev
81     G1 I6 M es
83     G1 I1 M es
84     M ev                                      # ctest
85     M es  | 66: M es
88     M es  | 66: M es                          # popcnt
8f     M ev                                      # pop2
a5     M es  | 66: M es                          # shld cl
ad     M es  | 66: M es                          # shrd cl
af     M es  | 66: M es                          # imul
c0     G3 I1 M ev
c1     G3 I1 M es
d0     G3 M ev
d1     G3 M es
d2     G3 M ev
d3     G3 M es
f0     M ev  | f3: M ev                          # crc32, invept
f1     M es  | 66: M es | f3: M ev               # crc32, invvpid
f2     -     | f3: M ev                          # invpcid
f4-f5  M es  | 66: M es                          # tzcnt lzcnt
f6     G6 M ev
f7     G7 M es
f8     -     | 66: M ev | f3: M ev | f2: M ev    # movdir64b enqcmds enqcmd
f9     M ev                                      # movdiri
fe     G8 M ev
ff     G9 M es
)";

// ---- EVEX map 5: half-precision arithmetic and conversions ----------------
inline constexpr const char map_5[] = R"(
10-11  -     | f3: M ev                          # vmovsh
1d     M ev  | 66: M ev                          # vcvtss2sh vcvtps2phx
2a     -     | f3: M ev                          # vcvtsi2sh
2c-2d  -     | f3: M ev                          # vcvt(t)sh2si
2e-2f  M ev                                      # vucomish vcomish
51     M ev  | f3: M ev                          # vsqrt
58-59  M ev  | f3: M ev                          # vadd vmul
5a     M ev  | 66: M ev | f3: M ev | f2: M ev    # fp16 <-> fp64/fp32 conversions
5b     M ev  | 66: M ev | f3: M ev               # dword <-> fp16 conversions
5c-5f  M ev  | f3: M ev                          # vsub vmin vdiv vmax
6e     -     | 66: M ev                          # vmovw
78-79  M ev  | 66: M ev | f3: M ev               # unsigned conversions
7a     -     | 66: M ev | f2: M ev
7b     -     | 66: M ev | f3: M ev
7c     M ev  | 66: M ev                          # word conversions
7d     M ev  | 66: M ev | f3: M ev | f2: M ev
7e     -     | 66: M ev                          # vmovw
)";

// ---- EVEX map 6: half-precision fused and complex arithmetic --------------
inline constexpr const char map_6[] = R"(
13     M ev  | 66: M ev                          # vcvtsh2ss vcvtph2psx
2c-2d  -     | 66: M ev                          # vscalef
42-43  -     | 66: M ev                          # vgetexp
4c-4f  -     | 66: M ev                          # vrcp vrsqrt
56-57  -     | f3: M ev | f2: M ev               # complex multiply-add
96-9f  -     | 66: M ev                          # fma
a6-af  -     | 66: M ev
b6-bf  -     | 66: M ev
d6-d7  -     | f3: M ev | f2: M ev               # complex multiply
)";

// ---- VEX map 7: user-mode MSR access with an immediate MSR number ---------
inline constexpr const char map_7[] = R"(
f8     -     | f3: I3 M X | f2: I3 M X           # uwrmsr urdmsr
)";

// ---- the opcode groups: entries by ModRM.reg ------------------------------
// Only groups whose members differ in their encoding have a table; the
// others (1, 2, 3, 12, 19, 20, 22, 23) take the opcode's own attribute.
inline constexpr const char groups[] = R"(
G4  0    I1 M
G4  7    I1
G5  0    I6 M
G5  7    I6
G6  0-1  I1 M
G6  2-7  M
G7  0-1  I6 M
G7  2-7  M
G8  0-1  M
G9  0-1  M
G9  2    M F
G9  3    M
G9  4    M F
G9  5    M
G9  6    M F
G10 0-5  M
G10 6    -      | f2: M
G11 0-4  M
G11 5    -      | f3: M
G11 6-7  M
G13 0-3  M
G14 0    M
G15 1    -      | f3: M
G16 2    I1 M   | 66: I1 M X
G16 4    I1 M   | 66: I1 M X
G16 6    I1 M   | 66: I1 M X
G17 0-1  -      | 66: I1 M X EO
G17 2    I1 M   | 66: I1 M X
G17 4    I1 M   | 66: I1 M X
G17 6    I1 M   | 66: I1 M X
G18 2    I1 M   | 66: I1 M X
G18 3    -      | 66: I1 M X
G18 6    I1 M   | 66: I1 M X
G18 7    -      | 66: I1 M X
G21 0-1  -      | f3: M
G21 2-3  M X    | f3: M
G21 4-5  -      | f3: M
G21 6    -      | 66: M | f3: M | f2: M
G24 1    M
G24 6    M      | 66: M | f3: M
G24 7    M      | f3: M
G25 1-2  -      | 66: M X EO
G25 5-6  -      | 66: M X EO
G26 1-2  -      | 66: M X EO
G26 5-6  -      | 66: M X EO
G27 1-3  M X XO
)";

}  // namespace opcode_map
