# Sourced by the benchmarks that read the JDK class-library sources (~15k .java files).
#
#   unpack_jdk_sources DIR   unpacks the JDK's src.zip into DIR once (DIR/.complete marks a
#                            finished copy); installs the Debian packages openjdk-17-source
#                            and unzip when no /usr/lib/jvm/*/lib/src.zip can be read.

jdk_src_zip() {
  for zip in /usr/lib/jvm/openjdk-17/lib/src.zip /usr/lib/jvm/*/lib/src.zip; do
    if [ -f "$zip" ]; then echo "$zip"; return 0; fi
  done
  return 1
}

unpack_jdk_sources() {
  [ -f "$1/.complete" ] && return 0
  command -v unzip >/dev/null || apt-get install -y unzip >/dev/null
  zip=$(jdk_src_zip) || {
    apt-get install -y openjdk-17-source >/dev/null
    zip=$(jdk_src_zip) || { echo "no JDK src.zip under /usr/lib/jvm" >&2; exit 1; }
  }
  echo "Unpacking $zip to $1" >&2
  rm -rf "$1"
  mkdir -p "$1"
  unzip -q -o "$zip" -d "$1"
  touch "$1/.complete"
}
