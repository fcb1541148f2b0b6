#!/usr/bin/env bash
# Generates the bell sounds shipped in mp3/ (our own tones, made with sox).
set -euo pipefail
cd "$(dirname "$0")/../mp3"
# 预: a two-tone chime, the default sound of a new cell.
sox -n -r 44100 -c 2 预.mp3 synth 0.6 sine 880 synth 0.6 sine 660 : synth 0.9 sine 660 fade 0 0.9 0.4 vol 0.6
# 上课: three rising strokes.
sox -n -r 44100 -c 2 上课.mp3 synth 0.4 sine 523 fade 0 0.4 0.2 : synth 0.4 sine 659 fade 0 0.4 0.2 : synth 0.8 sine 784 fade 0 0.8 0.5 vol 0.6
# 下课: three falling strokes.
sox -n -r 44100 -c 2 下课.mp3 synth 0.4 sine 784 fade 0 0.4 0.2 : synth 0.4 sine 659 fade 0 0.4 0.2 : synth 0.8 sine 523 fade 0 0.8 0.5 vol 0.6
# 铃: an electric school bell, a fast tremolo for four seconds.
sox -n -r 44100 -c 2 铃.mp3 synth 4 square 1000 tremolo 18 90 lowpass 3000 fade 0 4 0.3 vol 0.3
