# Sourced by windows-build.sh (inside the root) and by windows-toolchain.sh
# (on the host, to key the steps): one function per library cross-built into
# the prefix, and what they share. Each runs with its output in
# /work/logs/STEP.log.
#
# A step's key covers its function, the shared helpers and flags below, the
# toolchain file and its source package's version (windows-toolchain.sh):
# changing one step rebuilds that step and the ones after it, nothing before.

prefix=/opt/win64
triple=x86_64-w64-mingw32
toolchain="$prefix/share/cmake/mingw-w64.cmake"
jobs=2

# Build order, each step with the source package it builds: the expensive,
# rarely changed Qt first, so a change to a small library does not rebuild it.
windows_steps=(qtbase:qt6-base fmt:fmtlib spdlog:spdlog cxxopts:libcxxopts-dev tomcrypt:libtomcrypt
    sqlcipher:sqlcipher qtserialport:qt6-serialport qtgrpc:qt6-grpc)

# pinned NAME: true if NAME's source is in /work/srcpkgs.
pinned() { awk -v n="$1" '$1 == n && NF == 2 { found = 1 } END { exit !found }' /work/srcpkgs/versions; }

# unpack NAME: a fresh tree of NAME's pinned source with Debian's patches, in
# /work/build/NAME; prints its path.
unpack() {
    local name="$1" ver dir="/work/build/$1"
    ver="$(awk -v n="$name" '$1 == n { print $2 }' /work/srcpkgs/versions)"
    [ -n "$ver" ] || die "$name is not pinned"
    rm -rf "$dir"
    mkdir -p /work/build
    dpkg-source --no-check -x "/work/srcpkgs/${name}_${ver#*:}.dsc" "$dir" >/dev/null
    echo "$dir"
}

cmake_build() { # cmake_build SRC BUILD [cmake args...]
    local s="$1" b="$2"
    shift 2
    cmake -S "$s" -B "$b" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@"
    cmake --build "$b" -j "$jobs"
    cmake --install "$b"
}


# Shared libraries, as on Linux: one spdlog registry and one fmt for the
# program and its library.
step_fmt() {
    local s
    s="$(unpack fmtlib)"
    cmake_build "$s" /work/build/fmt-build -DBUILD_SHARED_LIBS=ON -DFMT_TEST=OFF -DFMT_DOC=OFF
}

step_spdlog() {
    local s
    s="$(unpack spdlog)"
    cmake_build "$s" /work/build/spdlog-build -DSPDLOG_BUILD_SHARED=ON -DSPDLOG_FMT_EXTERNAL=ON \
        -DSPDLOG_BUILD_EXAMPLE=OFF -DSPDLOG_BUILD_TESTS=OFF -DSPDLOG_BUILD_BENCH=OFF
}

# Header-only: Debian's architecture-independent package is the same files a
# build from source installs; its CMake package is moved under the prefix.
step_cxxopts() {
    local deb ver d=/work/build/cxxopts
    ver="$(awk '$1 == "libcxxopts-dev" { print $2 }' /work/srcpkgs/versions)"
    deb="/work/srcpkgs/libcxxopts-dev_${ver#*:}_all.deb"
    rm -rf "$d"
    mkdir -p "$d"
    dpkg-deb -x "$deb" "$d"
    install -d "$prefix/include" "$prefix/lib/cmake" "$prefix/lib/pkgconfig"
    cp -a "$d/usr/include/." "$prefix/include/"
    local cfg
    cfg="$(find "$d/usr" -type d -name cxxopts -path '*/cmake/*' | head -n 1)"
    [ -n "$cfg" ] || { echo "no CMake package in $deb"; return 1; }
    cp -a "$cfg" "$prefix/lib/cmake/"
    # Its targets file finds the prefix four levels up from lib/cmake/cxxopts
    # when it came from lib/<triplet>/cmake: check it resolves to the prefix.
    grep -h '_IMPORT_PREFIX' "$prefix"/lib/cmake/cxxopts/*.cmake | head -n 5
    find "$d/usr" -name 'cxxopts.pc' -exec sed "s|^prefix=.*|prefix=$prefix|" {} \; \
        >"$prefix/lib/pkgconfig/cxxopts.pc"
}

# SQLCipher's crypto provider, static, linked into the SQLCipher DLL. Only
# what SQLCipher's provider calls is built (AES in CBC mode, SHA-1/256/512,
# HMAC, PBKDF2 and the Fortuna generator, with the descriptor tables they go
# through): 30 of the library's 412 files. A missing one fails the DLL's link.
tomcrypt_sources=(
    ciphers/aes/aes.c hashes/sha1.c hashes/sha2/sha256.c hashes/sha2/sha512.c prngs/fortuna.c
    hashes/helper/hash_memory.c mac/hmac/hmac_init.c mac/hmac/hmac_process.c mac/hmac/hmac_done.c
    mac/hmac/hmac_memory.c misc/pkcs5/pkcs_5_2.c
    modes/cbc/cbc_start.c modes/cbc/cbc_encrypt.c modes/cbc/cbc_decrypt.c modes/cbc/cbc_done.c
    misc/crypt/crypt_register_cipher.c misc/crypt/crypt_register_hash.c misc/crypt/crypt_register_prng.c
    misc/crypt/crypt_find_cipher.c misc/crypt/crypt_find_hash.c misc/crypt/crypt_cipher_descriptor.c
    misc/crypt/crypt_hash_descriptor.c misc/crypt/crypt_prng_descriptor.c misc/crypt/crypt_cipher_is_valid.c
    misc/crypt/crypt_hash_is_valid.c misc/crypt/crypt_prng_is_valid.c misc/crypt/crypt_argchk.c
    misc/zeromem.c misc/burn_stack.c misc/compare_testvector.c)
step_tomcrypt() {
    local s f objs=()
    s="$(unpack libtomcrypt)"
    cd "$s"
    # The library makefile's own optimisation flags.
    for f in "${tomcrypt_sources[@]}"; do
        ccache "$triple-gcc-posix" -O3 -funroll-loops -fomit-frame-pointer -DLTC_SOURCE -Isrc/headers \
            -c "src/$f" -o "${f//\//_}.o"
        objs+=("${f//\//_}.o")
    done
    "$triple-ar" rcs libtomcrypt.a "${objs[@]}"
    install -d "$prefix/lib" "$prefix/include/tomcrypt"
    install -m 644 libtomcrypt.a "$prefix/lib/"
    install -m 644 src/headers/*.h "$prefix/include/tomcrypt/"
}

# SQLCipher: the amalgamation is made on the host (it needs tclsh and a host
# compiler), then compiled into one DLL with libtomcrypt inside. The options
# are Debian's own, so a database moves between the two builds.
step_sqlcipher() {
    local s ver
    s="$(unpack sqlcipher)"
    ver="$(awk '/define CIPHER_VERSION_NUMBER/ { print $3 }' "$s/src/sqlcipher.c")"
    local defs=(-DSQLITE_HAS_CODEC -DSQLCIPHER_CRYPTO_LIBTOMCRYPT -DSQLITE_TEMP_STORE=2
        -DSQLITE_THREADSAFE=1 -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA
        -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS4 -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_RTREE=1
        -DSQLITE_SOUNDEX=1 -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_OMIT_LOOKASIDE=1
        -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1 -DSQLITE_MAX_SCHEMA_RETRY=25)
    rm -rf /work/build/sqlcipher-host
    mkdir -p /work/build/sqlcipher-host
    cd /work/build/sqlcipher-host
    # The grammar depends on some of the options: the host build sees them too.
    "$s/configure" --disable-tcl --with-crypto-lib=none --enable-tempstore=yes CFLAGS="-O2 ${defs[*]}"
    make -j "$jobs" sqlite3.c
    ccache "$triple-gcc-posix" -O2 "${defs[@]}" "-DSQLITE_API=__declspec(dllexport)" \
        -I"$prefix/include/tomcrypt" -I. -c sqlite3.c -o sqlite3.o
    "$triple-gcc-posix" -shared -o libsqlcipher-0.dll sqlite3.o -Wl,--out-implib,libsqlcipher.dll.a \
        -L"$prefix/lib" -ltomcrypt -ladvapi32 -static-libgcc
    install -d "$prefix/bin" "$prefix/lib/pkgconfig" "$prefix/include/sqlcipher"
    install -m 755 libsqlcipher-0.dll "$prefix/bin/"
    install -m 644 libsqlcipher.dll.a "$prefix/lib/"
    install -m 644 sqlite3.h "$s/src/sqlite3ext.h" "$prefix/include/sqlcipher/"
    cat >"$prefix/lib/pkgconfig/sqlcipher.pc" <<EOF
prefix=$prefix
exec_prefix=\${prefix}
libdir=\${exec_prefix}/lib
includedir=\${prefix}/include

Name: SQLCipher
Description: SQL database engine with encryption (libtomcrypt)
Version: $ver
Libs: -L\${libdir} -lsqlcipher
Cflags: -I\${includedir}/sqlcipher -DSQLITE_HAS_CODEC
EOF
}

qt_common=(-DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    -DCMAKE_CROSSCOMPILING_EMULATOR= -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
    -DQT_BUILD_BENCHMARKS=OFF -DQT_GENERATE_SBOM=OFF -DQT_USE_CCACHE=OFF)

# Core, Network (TLS through Schannel), Sql without drivers (the project has
# its own) and Test; no GUI. A unity build: qtbase is most of the toolchain's
# time, and its sources are made to build that way.
step_qtbase() {
    local s
    s="$(unpack qt6-base)"
    cmake_build "$s" /work/build/qtbase-build "${qt_common[@]}" -DBUILD_SHARED_LIBS=ON -DQT_UNITY_BUILD=ON \
        -DFEATURE_gui=OFF -DFEATURE_widgets=OFF -DFEATURE_opengl=OFF -DFEATURE_dbus=OFF \
        -DFEATURE_icu=OFF -DFEATURE_openssl=OFF -DINPUT_openssl=no -DFEATURE_schannel=ON \
        -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_printsupport=OFF \
        -DFEATURE_sql_sqlite=OFF -DFEATURE_sql_odbc=OFF -DFEATURE_sql_psql=OFF \
        -DFEATURE_sql_mysql=OFF -DFEATURE_sql_ibase=OFF -DFEATURE_sql_oci=OFF \
        -DFEATURE_sql_db2=OFF -DFEATURE_sql_mimer=OFF -DFEATURE_testlib=ON
}

step_qtserialport() {
    local s
    pinned qt6-serialport || { echo "qt6-serialport: no source; left out"; return 0; }
    s="$(unpack qt6-serialport)"
    cmake_build "$s" /work/build/qtserialport-build "${qt_common[@]}"
}

# QtProtobuf (with the well-known and Qt Core types) and QtGrpc; the QML and
# Qt GUI type parts need modules this prefix has not.
step_qtgrpc() {
    local s
    pinned qt6-grpc || { echo "qt6-grpc: no source; left out"; return 0; }
    s="$(unpack qt6-grpc)"
    cmake_build "$s" /work/build/qtgrpc-build "${qt_common[@]}"
}

. "$(dirname "${BASH_SOURCE[0]}")/windows-probe.sh"
