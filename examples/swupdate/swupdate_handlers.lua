-- SPDX-License-Identifier: MIT
-- SWUpdate's Lua image handler "fwinstall" (install as
-- /usr/share/lua/5.3/swupdate_handlers.lua, or require it from yours):
-- one sw-description images: entry per partition, its device the
-- partition's label, installs that partition with fwinstall from the
-- copy of the image that fwinstall-swupdate's preinst made and checked
-- (under the update's lock), and reports fwinstall's progress lines
-- ("PHASE DONE TOTAL", --progress-fd) to SWUpdate's progress interface
-- as the entry's percentage. fwinstall's messages go to LOG, which
-- outlives a stopped SWUpdate, and to SWUpdate's log. With
-- FWINSTALL_SKIP_UNCHANGED=1 in SWUpdate's environment, only the erase
-- blocks that differ are erased and written (--skip-unchanged).
local swupdate = require("swupdate")

local HELD = "/run/fwinstall-update.held"
local LOG = "/var/log/fwinstall.log"

-- The entry's percentage: erase, write and verify each a third.
local function percent(phase, done, total)
	local base = ({ erase = 0, write = 1, verify = 2 })[phase]
	if not base then
		return nil
	end
	local part = total > 0 and done / total or 1
	return math.floor((base + part) * 100 / 3)
end

local function exists(path)
	local f = io.open(path, "r")
	if f then
		f:close()
	end
	return f ~= nil
end

local function size_of(path)
	local f = io.open(path, "r")
	if not f then
		return 0
	end
	local n = f:seek("end")
	f:close()
	return n
end

-- What LOG gained from offset from on, to SWUpdate's log.
local function forward_log(from)
	local f = io.open(LOG, "r")
	if not f then
		return
	end
	f:seek("set", from)
	for line in f:lines() do
		swupdate.info(line)
	end
	f:close()
end

local function fwinstall(image)
	local part = image.device
	if not part or not part:match("^%a+$") then
		swupdate.error("fwinstall handler: the entry's device must be a partition name")
		return 1
	end
	-- The stream is this update's image, which SWUpdate checks against
	-- the entry's sha256 as it is read; the install takes the copy the
	-- preinst checked against the same sha256.
	local err = image:copy2file("/dev/null")
	if err ~= 0 then
		swupdate.error("fwinstall handler: can't read the image of " .. part)
		return 1
	end
	local skip = os.getenv("FWINSTALL_SKIP_UNCHANGED") == "1" and "--skip-unchanged " or ""
	local source = HELD
	local feed = ""
	if exists(HELD .. ".gz") then
		source = "-"
		feed = "gzip -dc -- " .. HELD .. ".gz | "
	elseif not exists(HELD) then
		swupdate.error("fwinstall handler: no " .. HELD .. ": fwinstall-swupdate's preinst did not run")
		return 1
	end
	-- Descriptor 3 is the progress lines' pipe; the dots and messages go
	-- to LOG.
	local cmd = string.format("%sfwinstall %s--progress-fd 3 %s %s 3>&1 1>>%s 2>>%s",
		feed, skip, part, source, LOG, LOG)
	local from = size_of(LOG)
	local p = io.popen(cmd, "r")
	for line in p:lines() do
		local phase, done, total = line:match("^(%a+) (%d+) (%d+)$")
		local pct = phase and percent(phase, tonumber(done), tonumber(total))
		if pct then
			swupdate.progress_update(pct)
		end
		swupdate.trace(part .. ": " .. line)
	end
	local ok, how, status = p:close()
	forward_log(from)
	if ok then
		return 0
	end
	swupdate.error("fwinstall " .. part .. ": " .. tostring(how) .. " " .. tostring(status))
	return 1
end

swupdate.register_handler("fwinstall", fwinstall, swupdate.HANDLER_MASK.IMAGE_HANDLER)
