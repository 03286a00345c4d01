# Switches the tag map on in the host settings file CONF.
file(APPEND ${CONF} "tag_map = modbus-tags.txt\n")
