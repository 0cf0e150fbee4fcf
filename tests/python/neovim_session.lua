-- Drives Neovim's own LSP client against qv-lint-server; run by
-- test_server_neovim.py, which passes the server command, the file to edit
-- the environment only the server gets and where to write what was seen
-- (JSON) in the environment.
local server_cmd = vim.fn.json_decode(os.getenv("QV_SERVER_CMD"))
local server_env = vim.fn.json_decode(os.getenv("QV_SERVER_ENV"))
local file = os.getenv("QV_FILE")
local result = { snapshots = {} }

local function finish(status)
  local out = io.open(os.getenv("QV_RESULT"), "w")
  out:write(vim.fn.json_encode(result))
  out:close()
  vim.cmd(status == 0 and "qall!" or "cquit! " .. status)
end

local function wait_for(what, condition)
  if not vim.wait(60000, condition, 20) then
    result.failure = "timed out waiting for " .. what
    finish(1)
  end
end

-- Count the diagnostics the server publishes, to see that saving re-checks.
local published = 0
local publish = vim.lsp.handlers["textDocument/publishDiagnostics"]
vim.lsp.handlers["textDocument/publishDiagnostics"] = function(...)
  published = published + 1
  return publish(...)
end

local client_id = vim.lsp.start_client({
  name = "qv-lint",
  cmd = server_cmd,
  cmd_env = server_env,
  root_dir = vim.fn.fnamemodify(file, ":h"),
  on_exit = function(code) result.exit_status = code end,
})
vim.cmd("edit " .. vim.fn.fnameescape(file))
local buffer = vim.api.nvim_get_current_buf()
vim.lsp.buf_attach_client(buffer, client_id)

local function snapshot()
  local seen = {}
  for _, d in ipairs(vim.diagnostic.get(buffer)) do
    table.insert(seen, { d.code, d.lnum, d.col, d.end_lnum, d.end_col, d.source })
  end
  table.sort(seen, function(a, b) return a[2] < b[2] end)
  table.insert(result.snapshots, seen)
end

wait_for("the first diagnostics", function() return #vim.diagnostic.get(buffer) > 0 end)
snapshot()

vim.api.nvim_buf_set_lines(buffer, 0, -1, false,
  { "import os", "def f():", "    import sys", "", "def g():", "    é = 1; import re" })
wait_for("diagnostics of the edit", function() return #vim.diagnostic.get(buffer) == 2 end)
snapshot()

local before_save = published
vim.cmd("write")
wait_for("diagnostics after saving", function() return published > before_save end)
snapshot()

-- A form feed ends no line for the protocol: an edit on a line below one
-- lands where it was made.
local function only_diagnostic_at(line, col)
  return function()
    local seen = vim.diagnostic.get(buffer)
    return #seen == 1 and seen[1].lnum == line and seen[1].col == col
  end
end
vim.api.nvim_buf_set_lines(buffer, 0, -1, false, { "# page one\f", "def f():", "    import os" })
wait_for("diagnostics below the form feed", only_diagnostic_at(2, 4))
vim.api.nvim_buf_set_text(buffer, 2, 4, 2, 4, { "x = 1; " })
wait_for("diagnostics of the edit below the form feed", only_diagnostic_at(2, 11))
snapshot()

-- Code actions, chosen by title: Neovim applies their edits as it reads
-- the encoding agreed (UTF-16, since it offers no other).
local function choose(title)
  vim.ui.select = function(items, opts, on_choice)
    for _, item in ipairs(items) do
      if opts.format_item(item) == title then return on_choice(item) end
    end
    result.failure = "no code action " .. title
    finish(1)
  end
end
local function lines_are(lines)
  return function() return vim.deep_equal(vim.api.nvim_buf_get_lines(buffer, 0, -1, false), lines) end
end
vim.api.nvim_buf_set_lines(buffer, 0, -1, false, { 's = "é𝜋"; ok = len(s) == 0', 'e = len("é") == 0' })
wait_for("the findings to fix", function() return #vim.diagnostic.get(buffer) == 2 end)
vim.api.nvim_win_set_cursor(0, { 1, 0 })
choose("Fix X100: len() compared with 0")
vim.lsp.buf.code_action()
wait_for("the quick fix", lines_are({ 's = "é𝜋"; ok = not s', 'e = len("é") == 0' }))
wait_for("the diagnostics of the fixed text", function() return #vim.diagnostic.get(buffer) == 1 end)
choose("Fix all: 1 safe fix of qv-lint")
vim.lsp.buf.code_action({ only = { "source.fixAll" } })
wait_for("fixing all", lines_are({ 's = "é𝜋"; ok = not s', 'e = not "é"' }))

vim.cmd("bdelete!")
vim.lsp.stop_client(client_id)
wait_for("the server's end", function() return result.exit_status ~= nil end)
finish(0)
