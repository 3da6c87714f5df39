include $(sort $(wildcard $(BR2_EXTERNAL_FWINSTALL_PATH)/package/*/*.mk))
