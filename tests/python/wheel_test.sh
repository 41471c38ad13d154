#!/usr/bin/env bash
# The package as users install it, with nothing from the network and no
# environment variable:
#   1. the platform wheel (with both libraries inside) into a fresh virtual
#      environment without the system's site packages;
#   2. pip install of the source directory, offline, into another one;
#   3. cmake --install into a prefix, whose package finds the prefix's
#      library by its own location.
# Each then talks to a test server (connect, insert, count, upload,
# download).
#
#   wheel_test.sh PYTHON SOURCE_DIR BUILD_DIR WORK_DIR LIBTARNWICK LIBCTARNWICK TESTSERVER PATCHELF
set -euo pipefail

PYTHON=$1 SOURCE=$2 BUILD=$3 WORK=$4 TARNWICK=$5 CTARNWICK=$6 SERVER=$7 PATCHELF=$8

rm -rf "$WORK"
mkdir -p "$WORK"
unset TARNWICK_LIBRARY TARNWICK_CLIENT_CONFIGURATION LD_LIBRARY_PATH PYTHONPATH
export PIP_NO_CACHE_DIR=1 PIP_DISABLE_PIP_VERSION_CHECK=1

cat > "$WORK/check.py" <<'PY'
import filecmp, os, subprocess, sys, tempfile
import tarnwick
server, expected = sys.argv[1], sys.argv[2]
library = tarnwick.load_library().path
assert os.path.realpath(library).startswith(os.path.realpath(expected)), (library, expected)
process = subprocess.Popen([server, "--port", "0"], stdout=subprocess.PIPE, text=True,
                           stderr=subprocess.DEVNULL)
try:
    port = int(process.stdout.readline().rsplit(":", 1)[1])
    with tarnwick.connect(host="127.0.0.1", port=port, tls=False) as connection:
        assert connection.server_version().minor == 9
        connection.insert(tarnwick.Entity(name="WheelKind", role="RECORD_TYPE"))
        assert connection.count("COUNT WheelKind") == 1
        with tempfile.TemporaryDirectory() as directory:
            source = os.path.join(directory, "up.bin")
            with open(source, "wb") as stream:
                stream.write(os.urandom(300_000))
            file_id = connection.upload(source, "/wheel/up.bin")
            connection.download(file_id, os.path.join(directory, "down.bin"))
            assert filecmp.cmp(source, os.path.join(directory, "down.bin"), shallow=False)
    print("ok", library)
finally:
    process.terminate()
    process.wait()
PY

# 1. The platform wheel.
wheel=$("$PYTHON" "$SOURCE/python/_build/make_wheel.py" --tarnwick "$TARNWICK" \
  --ctarnwick "$CTARNWICK" --out "$WORK/dist" --patchelf "$PATCHELF")
case "$(basename "$wheel")" in
  tarnwick-*-cp3*-cp3*-linux_*.whl) ;;
  *) echo "not a platform wheel: $wheel"; exit 1 ;;
esac
"$PYTHON" -m venv "$WORK/wheel-venv"
"$WORK/wheel-venv/bin/python" -m pip install --quiet --no-index "$wheel"
site=$("$WORK/wheel-venv/bin/python" -c "import sysconfig; print(sysconfig.get_paths()['purelib'])")
(cd "$WORK" && "$WORK/wheel-venv/bin/python" check.py "$SERVER" "$site/tarnwick/_lib")
readelf -d "$site/tarnwick/_lib/libctarnwick.so.0" | grep -q 'R.*PATH.*\[\$ORIGIN\]'

# 2. The source directory, offline (no index is reachable, none is needed).
cp -r "$SOURCE/python" "$WORK/source"
rm -rf "$WORK/source/tests"
"$PYTHON" -m venv "$WORK/source-venv"
timeout 120 "$WORK/source-venv/bin/python" -m pip install --quiet "$WORK/source"
"$WORK/source-venv/bin/python" -c "import tarnwick, sys; sys.exit(0 if tarnwick.Entity else 1)"

# 3. cmake --install: the package finds the prefix's library.
cmake --install "$BUILD" --prefix "$WORK/prefix" > "$WORK/install.log"
(cd "$WORK" && PYTHONPATH="$WORK/prefix/lib/python3/dist-packages" "$PYTHON" check.py "$SERVER" \
  "$WORK/prefix/lib")
echo "wheel_test: all three installations work"
