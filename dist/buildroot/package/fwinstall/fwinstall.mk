################################################################################
#
# fwinstall
#
################################################################################

# The release, pinned by its tarball's hash (fwinstall.hash): the tarball
# is `git archive --format=tar --prefix=fwinstall-VERSION/ RELEASE-COMMIT
# | gzip -9n`, kept where the distribution keeps its sources (set
# FWINSTALL_SITE there). To build a checkout instead, name it in
# local.mk: FWINSTALL_OVERRIDE_SRCDIR = /path/to/fwinstall.
FWINSTALL_VERSION = 1.4.0
FWINSTALL_SITE = https://fwinstall.example.org/releases
FWINSTALL_LICENSE = MIT
FWINSTALL_LICENSE_FILES = LICENSE
# A checkout's own build trees have no place in the copy.
FWINSTALL_OVERRIDE_SRCDIR_RSYNC_EXCLUSIONS = --exclude /build
# xxhash.h: the read-back's hash, compiled in from the header; libsodium:
# the manifest's Ed25519; openssl: its SHA-256.
FWINSTALL_DEPENDENCIES = xxhash libsodium openssl
FWINSTALL_CONF_OPTS = -DBUILD_TESTING=OFF

FWINSTALL_KEYS = $(call qstrip,$(BR2_PACKAGE_FWINSTALL_KEYS))
FWINSTALL_COMPATIBLE = $(call qstrip,$(BR2_PACKAGE_FWINSTALL_COMPATIBLE))
FWINSTALL_ROLLBACK_INDEX = $(call qstrip,$(BR2_PACKAGE_FWINSTALL_ROLLBACK_INDEX))

# fwinstall alone (fwpack when asked), and the device's keys and files.
define FWINSTALL_INSTALL_TARGET_CMDS
	$(INSTALL) -D -m 0755 $(FWINSTALL_BUILDDIR)/fwinstall $(TARGET_DIR)/usr/sbin/fwinstall
	$(if $(BR2_PACKAGE_FWINSTALL_FWPACK),
		$(INSTALL) -D -m 0755 $(FWINSTALL_BUILDDIR)/fwpack $(TARGET_DIR)/usr/bin/fwpack)
	$(foreach key,$(FWINSTALL_KEYS),
		$(INSTALL) -D -m 0644 $(key) $(TARGET_DIR)/etc/fwinstall/keys/$(notdir $(key))$(sep))
	$(if $(FWINSTALL_COMPATIBLE),
		$(INSTALL) -D -m 0644 $(FWINSTALL_COMPATIBLE) $(TARGET_DIR)/etc/fwinstall/compatible)
	$(if $(FWINSTALL_ROLLBACK_INDEX),
		$(INSTALL) -D -m 0644 $(FWINSTALL_ROLLBACK_INDEX) $(TARGET_DIR)/etc/fwinstall/rollback-index)
endef

# host-fwinstall: fwpack for the build host. Buildroot has no
# host-xxhash: xxhash.h, one header the same for every machine, is taken
# from the target's staging tree alone (not the rest of its headers).
HOST_FWINSTALL_DEPENDENCIES = xxhash host-libsodium host-openssl
HOST_FWINSTALL_CONF_OPTS = -DBUILD_TESTING=OFF \
	-DCMAKE_CXX_FLAGS="$(HOST_CXXFLAGS) -I$(@D)/host-xxhash"

define HOST_FWINSTALL_XXHASH_HEADER
	$(INSTALL) -D -m 0644 $(STAGING_DIR)/usr/include/xxhash.h $(@D)/host-xxhash/xxhash.h
endef
HOST_FWINSTALL_PRE_CONFIGURE_HOOKS += HOST_FWINSTALL_XXHASH_HEADER

define HOST_FWINSTALL_INSTALL_CMDS
	$(INSTALL) -D -m 0755 $(HOST_FWINSTALL_BUILDDIR)/fwpack $(HOST_DIR)/bin/fwpack
endef

$(eval $(cmake-package))
$(eval $(host-cmake-package))
