#!/usr/bin/env bash
# Generates the end-to-end music folder: several albums and artists in mp3, flac,
# ogg, opus, m4a, wav and aiff, embedded covers, and one compilation.
#   Aurora Lane  - First Light (2020): mp3, mp3, flac, each with the cover
#   Brass Harbor - Tides (2018): ogg, opus, aiff
#   Various Artists - Summer Mix (2022): m4a by Cedar Fox (cover), mp3 by Delta Rue
#   Echo Vale    - Night Drive: one wav (the file the clean-up scenario deletes)
set -euo pipefail
out=${1:?usage: make_library.sh FOLDER}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

ff -f lavfi -i "color=c=0xd9480f:s=300x300:d=1" -frames:v 1 "$work/orange.jpg"
ff -f lavfi -i "color=c=0x1c7ed6:s=300x300:d=1" -frames:v 1 "$work/blue.jpg"
tone() { ff -f lavfi -i "sine=frequency=$1:sample_rate=44100:duration=$2" -ac 2 "$work/$3.wav"; }
tone 440 6 a1; tone 494 6 a2; tone 523 6 a3
tone 587 5 b1; tone 659 5 b2; tone 698 5 b3
tone 784 5 c1; tone 880 5 c2; tone 988 5 d1

mkdir -p "$out/Aurora Lane/First Light" "$out/Brass Harbor/Tides" "$out/Summer Mix" "$out/Echo Vale"
cover_mp3() {  # cover_mp3 SRC COVER DEST tags...
  local src=$1 cover=$2 dest=$3; shift 3
  ff -i "$src" -i "$cover" -map 0:a -map 1:v -c:a libmp3lame -b:a 128k -c:v mjpeg -id3v2_version 3 \
     -disposition:v attached_pic -metadata:s:v title="Album cover" -metadata:s:v comment="Cover (front)" "$@" "$dest"
}
cover_mp3 "$work/a1.wav" "$work/orange.jpg" "$out/Aurora Lane/First Light/01 Morning Tide.mp3" \
  -metadata title="Morning Tide" -metadata artist="Aurora Lane" -metadata album_artist="Aurora Lane" \
  -metadata album="First Light" -metadata track=1 -metadata date=2020
cover_mp3 "$work/a2.wav" "$work/orange.jpg" "$out/Aurora Lane/First Light/02 Second Wind.mp3" \
  -metadata title="Second Wind" -metadata artist="Aurora Lane" -metadata album_artist="Aurora Lane" \
  -metadata album="First Light" -metadata track=2 -metadata date=2020
ff -i "$work/a3.wav" -i "$work/orange.jpg" -map 0:a -map 1:v -c:a flac -c:v mjpeg -disposition:v attached_pic \
  -metadata:s:v comment="Cover (front)" \
  -metadata title="Glass Harbor" -metadata artist="Aurora Lane" -metadata album_artist="Aurora Lane" \
  -metadata album="First Light" -metadata track=3 -metadata date=2020 \
  "$out/Aurora Lane/First Light/03 Glass Harbor.flac"

ff -i "$work/b1.wav" -c:a libvorbis -q:a 3 -metadata title="Undertow" -metadata artist="Brass Harbor" \
  -metadata album="Tides" -metadata track=1 -metadata date=2018 "$out/Brass Harbor/Tides/01 Undertow.ogg"
ff -i "$work/b2.wav" -c:a libopus -b:a 96k -metadata title="Salt Line" -metadata artist="Brass Harbor" \
  -metadata album="Tides" -metadata track=2 -metadata date=2018 "$out/Brass Harbor/Tides/02 Salt Line.opus"
ff -i "$work/b3.wav" -c:a pcm_s16be -write_id3v2 1 -metadata title="Cold Iron" -metadata artist="Brass Harbor" \
  -metadata album="Tides" -metadata track=3 -metadata date=2018 "$out/Brass Harbor/Tides/03 Cold Iron.aiff"

ff -i "$work/c1.wav" -i "$work/blue.jpg" -map 0:a -map 1:v -c:a aac -b:a 128k -c:v mjpeg -disposition:v attached_pic \
  -metadata title="Sun Song" -metadata artist="Cedar Fox" -metadata album_artist="Various Artists" \
  -metadata album="Summer Mix" -metadata track=1 -metadata date=2022 "$out/Summer Mix/01 Sun Song.m4a"
cover_mp3 "$work/c2.wav" "$work/blue.jpg" "$out/Summer Mix/02 Heat Wave.mp3" \
  -metadata title="Heat Wave" -metadata artist="Delta Rue" -metadata album_artist="Various Artists" \
  -metadata album="Summer Mix" -metadata track=2 -metadata date=2022

ff -i "$work/d1.wav" -c:a pcm_s16le -metadata title="Neon Rain" -metadata artist="Echo Vale" \
  -metadata album="Night Drive" "$out/Echo Vale/Neon Rain.wav"
