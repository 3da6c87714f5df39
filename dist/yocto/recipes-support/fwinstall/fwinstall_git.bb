SUMMARY = "Firmware installer for MTD NOR flash partitions"
DESCRIPTION = "fwinstall writes one component of a firmware image to the \
MTD NOR flash partition that carries its label: it erases the whole \
partition, writes the component and reads it back. fwpack creates, lists \
and extracts the images."
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=517feb37d25ffe1f800a41695d23666e"

# The commits of the checkout this layer is part of; a distribution
# points SRC_URI at its own copy of the repository instead, and pins
# SRCREV to a release's full commit hash for a reproducible build
# (AUTOREV follows the branch).
SRC_URI = "git://${FWINSTALL_TREE};protocol=file;branch=main"
SRCREV = "${AUTOREV}"
# The release the branch is at, then the revision, so that each revision
# built sorts after the last (BitBake adds the revision to "+git" from
# Yocto 4.3 on; before, ${SRCPV} does).
PV = "1.3.0+git${SRCPV}"
S = "${WORKDIR}/git"

# xxhash.h: the read-back's hash, compiled in from the header; libsodium:
# the manifest's Ed25519; openssl: the SHA-256 (libcrypto).
DEPENDS = "xxhash libsodium openssl"

inherit cmake

EXTRA_OECMAKE = "-DBUILD_TESTING=OFF"
