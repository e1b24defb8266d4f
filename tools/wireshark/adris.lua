-- AdrIS bus captures for Wireshark and tshark: the pcap files that `klv05ctl monitor --pcap`
-- writes (link type USER0, 147), one record per protocol monitor entry: each first
-- transmission of a request, each retransmission and each end of an exchange.
--
-- Load it with `wireshark -X lua_script:tools/wireshark/adris.lua FILE`, or copy it into the
-- personal Lua plugins folder (~/.local/lib/wireshark/plugins/). It takes over USER0 from
-- the "DLT User" table.
--
-- Record payload (src/monitor/pcap_capture.h), one byte each unless said:
--   0      record format version (2; 1 for captures of earlier versions)
--   1      direction: 1 first transmission, 2 retransmission, 0 end of exchange
--   2      result of the exchange (0 OK ... 7 Error; 0 for transmissions)
--   3      content: 0 none, 1 frame with a one-byte length, 2 frame with a two-byte length
--          (low byte first), 3 raw bytes received (timeout, receive error)
--   4..8   the sender's device name, Latin-1, padded with spaces
--   9      (version 2) the address the exchange went to
--   10..   the frame as on the wire (address, command or status, length, data, checksum),
--          or the raw bytes (from 9 in version 1)
--
-- Filter fields: adris.dir, adris.result, adris.name, adris.xaddr (the exchange's address,
-- on every record of version 2), adris.addr (the frame's address; on an end without a
-- frame, the exchange's), adris.cmd, adris.status
-- (with adris.status.letters and one flag per bit: adris.status.r == 1 for the reset bit),
-- adris.len (adris.len.width 1 or 2), adris.data, adris.error_code, adris.crc,
-- adris.crc_ok, adris.raw. Expert infos, filterable by name: adris.crc.bad (wrong
-- checksum), adris.malformed (a record or frame cut short), adris.failed (an exchange that
-- ended without an answer), adris.status.flag (the device reports its reset or error bit).
-- The raw bytes of a receive error are also shown read as the answer they were taken for.

local adris = Proto("adris", "AdrIS bus (KLV05 monitor capture)")

-- The record's head by format version: version 2 added the exchange's address.
local RECORD_HEADS = { [1] = 9, [2] = 10 }
local SHORTEST_HEAD = 9

local DIRECTIONS = {
    [0] = "Rx (end of exchange)",
    [1] = "Tx (first transmission)",
    [2] = "TxR (retransmission)",
}
local DIRECTION_SHORT = { [0] = "Rx", [1] = "Tx", [2] = "TxR" }

-- The monitor's five-character result names, trimmed, and the link's texts of the results.
local RESULT_NAMES = {
    [0] = "OK", [1] = "TO", [2] = "RxdE", [3] = "AdrE",
    [4] = "KomNZ", [5] = "Przer", [6] = "Broad", [7] = "Error",
}
local RESULT_TEXTS = {
    [0] = "OK",
    [1] = "Time Out",
    [2] = "Rxd Error",
    [3] = "Adr Error",
    [4] = "Komenda nieznana",
    [5] = "Przerwano",
    [6] = "Wysłano broadcast",
    [7] = "Błąd",
}
-- What each result means on the line, for whoever reads the packet details.
local RESULT_MEANINGS = {
    [0] = "the device answered",
    [1] = "no complete answer in time after the last transmission",
    [2] = "an answer came with a wrong checksum",
    [3] = "an answer came from another address",
    [4] = "the device does not know the command (status bit 7, no data)",
    [5] = "the exchange was stopped (link stopped, port lost)",
    [6] = "broadcast sent, no answer awaited",
    [7] = "the device refused the request (status bit 7, first data byte = error code)",
}

local CONTENTS = {
    [0] = "none",
    [1] = "frame, one-byte length",
    [2] = "frame, two-byte length",
    [3] = "raw bytes received",
}
local CONTENT_NONE, CONTENT_FRAME, CONTENT_FRAME2B, CONTENT_RAW = 0, 1, 2, 3

local f = adris.fields
f.version = ProtoField.uint8("adris.version", "Record format", base.DEC)
f.dir = ProtoField.uint8("adris.dir", "Direction", base.DEC, DIRECTIONS)
f.result = ProtoField.uint8("adris.result", "Result", base.DEC, RESULT_NAMES)
f.result_text = ProtoField.string("adris.result.text", "Result text")
f.content = ProtoField.uint8("adris.content", "Content", base.DEC, CONTENTS)
f.name = ProtoField.string("adris.name", "Device name")
f.xaddr = ProtoField.uint8("adris.xaddr", "Exchange address", base.HEX)
f.frame = ProtoField.bytes("adris.frame", "AdrIS frame", base.SPACE)
f.addr = ProtoField.uint8("adris.addr", "Address", base.HEX)
f.cmd = ProtoField.uint8("adris.cmd", "Command", base.HEX)
f.cmd_bits = ProtoField.string("adris.cmd.bits", "Command bits")
f.status = ProtoField.uint8("adris.status", "Status", base.HEX)
f.status_letters = ProtoField.string("adris.status.letters", "Status letters")
f.st_n = ProtoField.bool("adris.status.n", "N: request refused", 8, nil, 0x80)
f.st_b = ProtoField.bool("adris.status.b", "B: two-byte length", 8, nil, 0x40)
f.st_w = ProtoField.bool("adris.status.w", "W: device working", 8, nil, 0x20)
f.st_10 = ProtoField.bool("adris.status.f10", "Device flag 0x10", 8, nil, 0x10)
f.st_08 = ProtoField.bool("adris.status.f08", "Device flag 0x08", 8, nil, 0x08)
f.st_04 = ProtoField.bool("adris.status.f04", "Device flag 0x04", 8, nil, 0x04)
f.st_r = ProtoField.bool("adris.status.r", "R: device has been reset", 8, nil, 0x02)
f.st_e = ProtoField.bool("adris.status.e", "E: device error latched", 8, nil, 0x01)
f.len = ProtoField.uint16("adris.len", "Length", base.DEC)
f.len_width = ProtoField.uint8("adris.len.width", "Length field width (bytes)", base.DEC)
f.data = ProtoField.bytes("adris.data", "Data", base.SPACE)
f.error_code = ProtoField.uint8("adris.error_code", "Error code", base.DEC_HEX)
f.crc = ProtoField.uint8("adris.crc", "Checksum", base.HEX)
f.crc_calc = ProtoField.uint8("adris.crc.calc", "Computed checksum", base.HEX)
f.crc_ok = ProtoField.bool("adris.crc_ok", "Checksum OK")
f.trailing = ProtoField.bytes("adris.trailing", "Bytes after the frame", base.SPACE)
f.raw = ProtoField.bytes("adris.raw", "Raw bytes received", base.SPACE)
f.raw_count = ProtoField.uint32("adris.raw.count", "Raw byte count", base.DEC)

local e_crc = ProtoExpert.new("adris.crc.bad", "Wrong checksum", expert.group.CHECKSUM, expert.severity.WARN)
local e_malformed = ProtoExpert.new("adris.malformed", "Malformed AdrIS record",
    expert.group.MALFORMED, expert.severity.ERROR)
local e_failed = ProtoExpert.new("adris.failed", "Exchange did not end with an answer",
    expert.group.RESPONSE_CODE, expert.severity.NOTE)
local e_flag = ProtoExpert.new("adris.status.flag", "Device reports reset or error",
    expert.group.RESPONSE_CODE, expert.severity.CHAT)
adris.experts = { e_crc, e_malformed, e_failed, e_flag }

-- Status letters as the protocol monitor shows them: bit 7 first, upper case when set.
local LETTERS = { { "N", "n" }, { "B", "b" }, { "W", "w" }, { "1", "0" },
                  { "1", "0" }, { "1", "0" }, { "R", "r" }, { "E", "e" } }
local function status_letters(v)
    local s = {}
    for i = 1, 8 do
        local bit = 2 ^ (8 - i)
        s[i] = LETTERS[i][(math.floor(v / bit) % 2 == 1) and 1 or 2]
    end
    return table.concat(s)
end

local function bit_pattern(v)
    local s = {}
    for i = 1, 8 do
        local bit = 2 ^ (8 - i)
        s[i] = (math.floor(v / bit) % 2 == 1) and "1" or "0"
    end
    return table.concat(s)
end

local function hex_list(range, most)
    local n = range:len()
    local s = {}
    for i = 0, math.min(n, most) - 1 do
        s[#s + 1] = string.format("%02X", range(i, 1):uint())
    end
    local text = table.concat(s, " ")
    if n > most then text = text .. " ..." end
    return text
end

local function malformed(item, text)
    item:add_proto_expert_info(e_malformed, text)
end

-- One frame (request or answer) from offset 0 of `fr`; returns the text for the Info
-- column. `from_raw`: the raw bytes of a receive error, read as the answer they were taken
-- for (the link ignores what follows a frame, so that is no fault there).
local function dissect_frame(fr, tree, dir, two_byte, from_raw)
    local n = fr:len()
    local head = two_byte and 4 or 3
    local ftree = tree:add(f.frame, fr)
    if from_raw then
        ftree:append_text(" (the raw bytes read as an answer)")
    end
    local answer = dir == 0
    if n < head + 1 then
        malformed(ftree, string.format("Frame of %d bytes: shorter than its %d-byte head and checksum", n, head))
    end
    if n < 1 then return " (empty frame)" end

    local addr = fr(0, 1):uint()
    ftree:add(f.addr, fr(0, 1))
    local info = string.format(" 0x%02X", addr)
    if n < 2 then return info .. " (cut short)" end

    local cmd = fr(1, 1):uint()
    if answer then
        local letters = status_letters(cmd)
        local st = ftree:add(f.status, fr(1, 1))
        st:append_text(" (" .. letters .. ")")
        st:add(f.status_letters, fr(1, 1), letters)
        for _, flag in ipairs({ f.st_n, f.st_b, f.st_w, f.st_10, f.st_08, f.st_04, f.st_r, f.st_e }) do
            st:add(flag, fr(1, 1))
        end
        if cmd % 4 ~= 0 then
            st:add_proto_expert_info(e_flag, "Status " .. letters .. ": "
                .. ((cmd % 4 >= 2) and "reset flag" or "")
                .. ((cmd % 4 == 3) and " and " or "")
                .. ((cmd % 2 == 1) and "error flag" or ""))
        end
        info = info .. " " .. letters
    else
        local bits = bit_pattern(cmd)
        local c = ftree:add(f.cmd, fr(1, 1))
        c:append_text(" (" .. bits .. ")")
        c:add(f.cmd_bits, fr(1, 1), bits)
        info = info .. string.format(" cmd 0x%02X", cmd)
    end
    if n < head then return info .. " (cut short)" end

    local len_range = fr(2, head - 2)
    local len = two_byte and len_range:le_uint() or len_range:uint()
    local li = ftree:add(f.len, len_range, len)
    li:add(f.len_width, len_range, head - 2)
    info = info .. " len " .. len

    local sum = addr + cmd + (len % 256) + math.floor(len / 256)
    local have = math.min(len, n - head)
    if have > 0 then
        local dr = fr(head, have)
        ftree:add(f.data, dr)
        for i = 0, have - 1 do
            sum = sum + dr(i, 1):uint()
        end
        if answer and cmd >= 0x80 then
            ftree:add(f.error_code, fr(head, 1))
        end
    end
    sum = sum % 256
    if n < head + len + 1 then
        malformed(ftree, string.format("Frame cut short: its length says %d data bytes and a checksum, only %d bytes follow its head",
            len, n - head))
        return info .. " (cut short)"
    end

    local crc = fr(head + len, 1):uint()
    local ci = ftree:add(f.crc, fr(head + len, 1))
    local good = crc == sum
    ci:add(f.crc_calc, fr(head + len, 1), sum):set_generated()
    ci:add(f.crc_ok, fr(head + len, 1), good):set_generated()
    if not good then
        ci:append_text(string.format(" [wrong: the sum is 0x%02X]", sum))
        ci:add_proto_expert_info(e_crc, string.format("Wrong checksum 0x%02X, the sum is 0x%02X", crc, sum))
        info = info .. " [bad checksum]"
    end
    if n > head + len + 1 then
        ftree:add(f.trailing, fr(head + len + 1))
        if not from_raw then
            malformed(ftree, string.format("%d byte(s) after the frame's checksum", n - head - len - 1))
        end
    end
    return info
end

function adris.dissector(tvb, pinfo, tree)
    pinfo.cols.protocol = "AdrIS"
    local n = tvb:len()
    local root = tree:add(adris, tvb())
    if n < SHORTEST_HEAD then
        malformed(root, string.format("Record of %d bytes: shorter than its %d-byte head", n, SHORTEST_HEAD))
        pinfo.cols.info = string.format("AdrIS record cut short (%d bytes)", n)
        if n >= 1 then root:add(f.version, tvb(0, 1)) end
        if n >= 2 then root:add(f.dir, tvb(1, 1)) end
        return n
    end

    local version = tvb(0, 1):uint()
    local vi = root:add(f.version, tvb(0, 1))
    local record_head = RECORD_HEADS[version]
    if record_head == nil then
        malformed(vi, "Unknown record format " .. version)
        pinfo.cols.info = "AdrIS record of unknown format " .. version
        return n
    end
    if n < record_head then
        malformed(root, string.format("Record of %d bytes: shorter than its %d-byte head", n, record_head))
        pinfo.cols.info = string.format("AdrIS record cut short (%d bytes)", n)
        return n
    end

    local dir = tvb(1, 1):uint()
    local result = tvb(2, 1):uint()
    local content = tvb(3, 1):uint()
    local name = tvb(4, 5):string():gsub("%s+$", "")
    local di = root:add(f.dir, tvb(1, 1))
    if DIRECTIONS[dir] == nil then malformed(di, "Unknown direction " .. dir) end
    if dir == 0 then
        local ri = root:add(f.result, tvb(2, 1))
        local text = RESULT_TEXTS[result]
        if text == nil then
            malformed(ri, "Unknown result " .. result)
        else
            ri:append_text(": " .. text .. " - " .. RESULT_MEANINGS[result])
            ri:add(f.result_text, tvb(2, 1), text)
            if result ~= 0 and result ~= 6 then  -- a broadcast awaits no answer
                ri:add_proto_expert_info(e_failed, "Exchange ended with " .. RESULT_NAMES[result] .. ": " .. text)
            end
        end
    end
    local ci = root:add(f.content, tvb(3, 1))
    if CONTENTS[content] == nil then malformed(ci, "Unknown content " .. content) end
    root:add(f.name, tvb(4, 5), name)
    -- The exchange's address: who talks to whom (the PC is the bus master), also where the
    -- record has no frame to tell it.
    local xaddr = nil
    if record_head >= 10 then
        xaddr = tvb(9, 1):uint()
        root:add(f.xaddr, tvb(9, 1))
        local at = string.format("0x%02X", xaddr)
        pinfo.cols.src = (dir == 0) and at or "master"
        pinfo.cols.dst = (dir == 0) and "master" or at
    end

    local info = DIRECTION_SHORT[dir] or ("dir " .. dir)
    if dir == 0 then
        info = info .. " " .. (RESULT_NAMES[result] or ("result " .. result))
    end
    root:append_text(": " .. info)

    local rest = tvb(record_head)  -- empty ranges are allowed from the end of the record
    local rest_len = n - record_head
    if xaddr ~= nil and content ~= CONTENT_FRAME and content ~= CONTENT_FRAME2B then
        -- No frame of its own: the record stands for its exchange's address.
        root:add(f.addr, tvb(9, 1))
        info = info .. string.format(" 0x%02X", xaddr)
    end
    if content == CONTENT_FRAME or content == CONTENT_FRAME2B then
        -- Who talks to whom, from the frame where the record does not say it.
        if xaddr == nil and rest_len >= 1 then
            local at = string.format("0x%02X", rest(0, 1):uint())
            pinfo.cols.src = (dir == 0) and at or "master"
            pinfo.cols.dst = (dir == 0) and "master" or at
        end
        info = info .. dissect_frame(rest, root, dir, content == CONTENT_FRAME2B)
        if dir == 1 and name ~= "" then info = info .. " (" .. name .. ")" end
    elseif content == CONTENT_RAW then
        root:add(f.raw_count, tvb(record_head), rest_len):set_generated()
        if rest_len > 0 then
            root:add(f.raw, rest)
            info = info .. " raw " .. rest_len .. ": " .. hex_list(rest, 16)
            -- A receive error is a complete answer whose checksum is wrong: show where. Its
            -- length width follows the status bit 6 when the bytes are long enough for it.
            if dir == 0 and result == 2 and rest_len >= 4 then
                local bit6 = math.floor(rest(1, 1):uint() / 0x40) % 2 == 1
                local two = bit6 and rest_len >= 5 and rest_len >= 5 + rest(2, 2):le_uint()
                dissect_frame(rest, root, 0, two, true)
            end
        else
            info = info .. " raw 0 (nothing received)"
        end
    elseif content == CONTENT_NONE and rest_len > 0 then
        malformed(root, string.format("%d byte(s) in a record that should carry none", rest_len))
    end
    pinfo.cols.info = info
    return n
end

-- wtap_encaps is the table's current name; wtap the older one.
local USER0 = (wtap_encaps and wtap_encaps.USER0) or wtap.USER0
DissectorTable.get("wtap_encap"):add(USER0, adris)
