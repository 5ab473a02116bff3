-- The private PipeWire of scripts/run and of the tests needs no bluetooth. Off, WirePlumber also
-- skips the monitor's logind module, which fails where systemd is not running (containers,
-- chroots, minimal installs) and takes WirePlumber down with it. Runs after 50-bluez-config.lua
-- has set the defaults and before 90-enable-all.lua reads them.
bluez_monitor.enabled = false
