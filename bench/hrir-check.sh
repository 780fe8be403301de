#!/usr/bin/env bash
# The module's headphone rendering with a filter file against FFmpeg's
# headphone filter with hrir=multich on the same 12-channel file: both must
# give the same ears up to one gain (each has its own level rule).
#
#   bench/hrir-check.sh [--taps N] [--seconds S] [--build DIR] [--keep]
#
# Made here with FFmpeg's sources (no third-party audio), 48 kHz:
#   hrir12.wav  12 channels, a left/right pair per loudspeaker in the order
#               L, R, C, LFE, SL, SR, of N taps (default 14400, 0.3 s: longer
#               than one 8192-frame block) of decaying noise, 32-bit float;
#   in.wav      5.1 pink noises, 24-bit, with the LFE silent (FFmpeg's filter
#               adds the LFE to both ears unconvolved, the module folds it into
#               the L and R feeds: the two differ there by design).
# The module renders in.wav through sonavel-play with
# "Headphones Filter File=hrir12.wav" to 24-bit; FFmpeg renders it to float.
# Printed per ear: the least-squares gain between the two and the residual
# after it, in dB below the module's ears. HP_OPTS adds options to the filter
# (e.g. HP_OPTS=:size=16384). Nothing of this is part of the tests.
set -euo pipefail
taps=14400 seconds=3 build=build keep=0
while (($#)); do
  case $1 in
    --taps) taps=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--taps N] [--seconds S] [--build DIR] [--keep]" >&2; exit 2 ;;
  esac
done
command -v ffmpeg >/dev/null || { echo "FFmpeg is needed (Debian package ffmpeg)" >&2; exit 1; }
[ -x "$build/bin/sonavel-play" ] || { echo "no $build/bin/sonavel-play: build the default preset first" >&2; exit 1; }
work=$(mktemp -d)
((keep)) || trap 'rm -rf "$work"' EXIT
rate=48000
ff=(ffmpeg -hide_banner -loglevel error -y)

expr=""
for i in $(seq 1 12); do expr+="${expr:+|}0.1*(mod(sin(n*12.9898+$i*78.233)*43758.5453,1)-0.5)*exp(-12*t)"; done
"${ff[@]}" -f lavfi -i "aevalsrc=exprs='$expr':s=$rate:n=$taps:d=$(( taps / rate + 1 ))" \
  -af atrim=end_sample=$taps -c:a pcm_f32le "$work/hrir12.wav"
"${ff[@]}" -filter_complex "
  anoisesrc=c=pink:r=$rate:a=0.2:seed=1:d=$seconds[l];
  anoisesrc=c=pink:r=$rate:a=0.2:seed=2:d=$seconds[r];
  anoisesrc=c=pink:r=$rate:a=0.2:seed=3:d=$seconds[c];
  anullsrc=r=$rate:cl=mono:d=$seconds[lfe];
  anoisesrc=c=pink:r=$rate:a=0.2:seed=5:d=$seconds[sl];
  anoisesrc=c=pink:r=$rate:a=0.2:seed=6:d=$seconds[sr];
  [l][r][c][lfe][sl][sr]join=inputs=6:channel_layout=5.1[out]" -map "[out]" -c:a pcm_s24le "$work/in.wav"

"$build/bin/sonavel-play" --quiet --registry "$work/hive.reg" --mode headphones --bits 24 --slave-res 24 \
  --set "Headphones Filter File=$work/hrir12.wav" --set "Master Gain=0" --out "$work/ours.wav" "$work/in.wav"
"${ff[@]}" -i "$work/in.wav" -i "$work/hrir12.wav" \
  -filter_complex "[0:a][1:a]headphone=map=FL|FR|FC|LFE|BL|BR:hrir=multich${HP_OPTS:-}" -c:a pcm_f32le "$work/ffmpeg.wav"
"${ff[@]}" -i "$work/ours.wav" -af "pan=stereo|c0=c0|c1=c1" -f f32le "$work/ours.f32"
"${ff[@]}" -i "$work/ffmpeg.wav" -f f32le "$work/ffmpeg.f32"

python3 - "$work/ours.f32" "$work/ffmpeg.f32" "$taps" <<'EOF'
import array, math, sys
def load(p):
    a = array.array('f')
    with open(p, 'rb') as f:
        a.frombytes(f.read())
    return a
ours, ff, taps = load(sys.argv[1]), load(sys.argv[2]), int(sys.argv[3])
n = min(len(ours), len(ff)) // 2
print(f"frames compared: {n} (module {len(ours)//2}, FFmpeg {len(ff)//2}); responses of {taps} taps")
for ear, name in ((0, "left"), (1, "right")):
    a = [ours[2*i+ear] for i in range(n)]
    b = [ff[2*i+ear] for i in range(n)]
    ab = sum(x*y for x, y in zip(a, b)); bb = sum(y*y for y in b); aa = sum(x*x for x in a)
    g = ab / bb
    res = sum((x - g*y)**2 for x, y in zip(a, b))
    print(f"{name} ear: gain module/FFmpeg {g:.6f} ({20*math.log10(abs(g)):+.2f} dB), "
          f"residual {10*math.log10(res/aa):.1f} dB")
EOF
