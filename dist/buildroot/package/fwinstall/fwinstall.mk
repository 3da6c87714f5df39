################################################################################
#
# fwinstall
#
################################################################################

# Built from the checkout this external tree is part of (dist/buildroot).
FWINSTALL_VERSION = 1.3.0
FWINSTALL_SITE = $(BR2_EXTERNAL_FWINSTALL_PATH)/../..
FWINSTALL_SITE_METHOD = local
# The checkout's own build trees have no place in the copy.
FWINSTALL_OVERRIDE_SRCDIR_RSYNC_EXCLUSIONS = --exclude /build
FWINSTALL_LICENSE = MIT
FWINSTALL_LICENSE_FILES = LICENSE
# xxhash.h: the read-back's hash, compiled in from the header; libsodium:
# the manifest's Ed25519; openssl: the SHA-256 (libcrypto).
FWINSTALL_DEPENDENCIES = xxhash libsodium openssl
FWINSTALL_CONF_OPTS = -DBUILD_TESTING=OFF

$(eval $(cmake-package))
