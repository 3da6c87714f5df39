SUMMARY = "Firmware installer for MTD NOR flash partitions"
DESCRIPTION = "fwinstall writes one component of a firmware image to the \
MTD NOR flash partition that carries its label: it erases the whole \
partition, writes the component and reads it back. fwpack, in the \
fwinstall-fwpack package and in fwinstall-native for the build host, \
creates, signs, lists and extracts the images."
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=517feb37d25ffe1f800a41695d23666e"

# The release, pinned by its full commit hash, from the checkout this
# layer is part of; a distribution points SRC_URI at its own copy of the
# repository (the same SRCREV).
SRC_URI = "git://${FWINSTALL_TREE};protocol=file;branch=main"
# Release 1.4.0.
SRCREV = "5958ea76632a93cbd784de6b53dc1f56339b9786"
# The release, then the revision (BitBake adds the revision to "+git"
# from Yocto 4.3 on; before, ${SRCPV} does).
PV = "1.4.0+git${SRCPV}"
S = "${WORKDIR}/git"

# xxhash.h: the read-back's hash, compiled in from the header; libsodium:
# the manifest's Ed25519; openssl: its SHA-256.
DEPENDS = "xxhash libsodium openssl"

inherit cmake

EXTRA_OECMAKE = "-DBUILD_TESTING=OFF"

# fwpack for the build host (fwinstall-native: DEPENDS += "fwinstall-native"
# in an image recipe that packs, then fwpack from the native sysroot) and
# in the SDK.
BBCLASSEXTEND = "native nativesdk"

# The device takes fwinstall alone; fwpack is its own package, installed
# only when asked (IMAGE_INSTALL:append = " fwinstall-fwpack").
PACKAGES =+ "${PN}-fwpack"
FILES:${PN}-fwpack = "${bindir}/fwpack ${mandir}/man1/fwpack.1*"

# The device's files, from the build host (absolute paths; empty: none):
# minisign public keys (*.pub) for /etc/fwinstall/keys, the board's
# /etc/fwinstall/compatible and its /etc/fwinstall/rollback-index.
FWINSTALL_KEYS ?= ""
FWINSTALL_COMPATIBLE_FILE ?= ""
FWINSTALL_ROLLBACK_INDEX_FILE ?= ""

do_install:append:class-target() {
	for key in ${FWINSTALL_KEYS}; do
		install -D -m 0644 "$key" "${D}${sysconfdir}/fwinstall/keys/$(basename "$key")"
	done
	if [ -n "${FWINSTALL_COMPATIBLE_FILE}" ]; then
		install -D -m 0644 "${FWINSTALL_COMPATIBLE_FILE}" "${D}${sysconfdir}/fwinstall/compatible"
	fi
	if [ -n "${FWINSTALL_ROLLBACK_INDEX_FILE}" ]; then
		install -D -m 0644 "${FWINSTALL_ROLLBACK_INDEX_FILE}" "${D}${sysconfdir}/fwinstall/rollback-index"
	fi
}
FILES:${PN} += "${sysconfdir}/fwinstall"
