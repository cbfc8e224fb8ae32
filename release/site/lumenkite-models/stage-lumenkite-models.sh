#!/bin/sh
# Stages one import on the robot.
#
#   sh stage-lumenkite-models.sh DIR
#
# DIR is the unpacked upload: selection.txt (one model file name per line,
# each ending in a line feed) and models/ with exactly those files, none of
# them, nor anything else in DIR, a symbolic or a hard link. The set is
# stored under $HOME/.local/share/lumenkite-import/sets/<set_id>/models, where
# set_id is the SHA-256 of selection.txt, and the receipt (one JSON object) is
# the only thing written to standard output. Its last key, "previous", says
# what this run found under the id: "new" (no set), "same" (this very set,
# kept as it was) or "replaced" (another set, replaced whole). Diagnostics go
# to standard error. Exit status 0 means the set is staged. A staged set
# (new, same or replaced) is then recorded as the current one and added to
# the history beside sets/ (see record_set); a failure there is only said.
#
# Every folder from $HOME/.local down to the set must belong to the user and
# be writable by no one else: another account that can write there could
# plant a set, or change one after its receipt.
#
# Needs only sh, id, ls, mktemp, mkdir, mv, rm, sync, date and one of
# "openssl dgst -sha256", sha256sum or "shasum -a 256" (and sleep, when
# parallel imports of one selection collide).
#
# A run may be cut anywhere (killed, power lost): the id then holds its whole
# old set or its whole new set (or, cut in the middle of a swap, nothing, with
# the old set whole beside it), and the next run puts back or removes what
# the cut run left in hidden folders under sets/.
set -eu
LC_ALL=C
export LC_ALL
# What this script makes is the user's alone, whoever runs it by hand.
umask 077

prog=stage-lumenkite-models.sh
rel=.local/share/lumenkite-import/sets
nl='
'
# sh has no local variables: each function's own names carry its prefix.
# What the steps share:
#   src, names, model_digests,   the upload, its names, their digests (one a
#   receipt                      line, in the same order), the receipt
#                                without "previous"
#   uid, sets, set_id, final     this user, the sets folder, the id, its folder
#   mark                         "<boot>.<pid>" of this run's hidden folders
#   tmp, old, moved, why         the set being built, the folder a replaced set
#                                was moved into, "replaced" once it was, and
#                                what failed last; read by the exit trap
#   rec_tmp                      the record file being written; the same

fail() {
  printf '%s: %s\n' "$prog" "$*" >&2
  exit 1
}

# Sets ls_mode, ls_links and ls_uid from "ls -ldn" of $1 (a link itself, not
# what it points to): the first three fields, which POSIX fixes and BusyBox
# and toybox print alike (no stat or find options needed). With $2, a name
# ls_list listed, from its line instead of another ls.
ls_fields() {
  if [ "$#" -gt 1 ]; then
    case $ls_listed in
      *"$nl$2 "*)
        ls_out=${ls_listed#*"$nl$2 "}
        ls_out=${ls_out%%"$nl"*}
        ;;
      *) return 1 ;;
    esac
  else
    ls_out=$(ls -ldn -- "$1" 2>/dev/null) || return 1
  fi
  set -f
  set -- $ls_out
  set +f
  ls_mode=${1:-} ls_links=${2:-x} ls_uid=${3:-x}
}

# Sets ls_listed to a "<name> <mode> <links> <uid>" line for each entry
# named in $2 (one name a line) inside folder $1, from one "ls -ldn" of them
# all. ls sorts its operands, so a line goes by its last field, the name as
# given. Names ls cannot read are left out; a line that is not one of the
# names, or names one twice, leaves nothing listed and returns 1.
ls_list() {
  ll_names=$2
  ls_listed=$nl
  [ -n "$ll_names" ] || return 0
  ll_out=$(
    unset CDPATH QUOTING_STYLE TIME_STYLE
    cd -- "$1" || exit 1
    set --
    while [ -n "$ll_names" ]; do
      set -- "$@" "./${ll_names%%"$nl"*}"
      ll_names=${ll_names#*"$nl"}
    done
    exec ls -ldn "$@" 2>/dev/null
  ) || :
  ll_names=$2
  while [ -n "$ll_out" ]; do
    ll_line=${ll_out%%"$nl"*}
    ll_out=${ll_out#"$ll_line"}
    ll_out=${ll_out#"$nl"}
    set -f
    set -- $ll_line
    set +f
    ll_name=
    [ "$#" -lt 4 ] || eval "ll_name=\${$#}"
    case $ll_name in
      ./*) ll_name=${ll_name#./} ;;
      *) ll_name= ;;
    esac
    case $nl$ll_names in
      *"$nl$ll_name$nl"*) ;;
      *) ll_name= ;;
    esac
    case $ls_listed in
      *"$nl$ll_name "*) ll_name= ;;
    esac
    if [ -z "$ll_name" ]; then
      ls_listed=$nl
      return 1
    fi
    ls_listed=$ls_listed$ll_name' '$1' '$2' '$3$nl
  done
}

# Fails when $1 is a symbolic link, or a file with another name besides: a
# link in the upload would stage (and move away) files from elsewhere, or
# make a set file share its bytes with one outside the set. $2 names it in
# the message when it is safe to show; $3, when given, is its name in
# ls_listed.
refuse_links() {
  if [ -L "$1" ]; then
    [ -n "$2" ] || fail "上传内容中有符号链接，不予暂存。"
    fail "上传内容中的 $2 是符号链接，不予暂存。"
  fi
  if [ -e "$1" ] && [ ! -d "$1" ]; then
    ls_fields "$1" ${3:+"$3"} || fail "无法读取上传内容中 ${2:-文件} 的链接数。"
    case $ls_links in
      *[!0-9]*) fail "无法读取上传内容中 ${2:-文件} 的链接数。" ;;
      1) ;;
      *)
        [ -n "$2" ] || fail "上传内容中有硬链接，不予暂存。"
        fail "上传内容中的 $2 是硬链接，不予暂存。"
        ;;
    esac
  fi
}

# The upload's own entries (selection.txt, models, this script) first, so
# that no check below looks through a link.
check_upload_entries() {
  for up_path in "$src"/* "$src"/.[!.]* "$src"/..?*; do
    [ -e "$up_path" ] || [ -L "$up_path" ] || continue
    up_entry=${up_path##*/}
    case $up_entry in
      *[!A-Za-z0-9._-]*) up_entry= ;;
    esac
    refuse_links "$up_path" "$up_entry"
  done
  [ -f "$src/selection.txt" ] || fail "上传内容中缺少 selection.txt。"
  [ -d "$src/models" ] || fail "上传内容中缺少 models/ 目录。"
}

# openssl first: it uses the CPU's SHA instructions where sha256sum does not,
# and hashing is most of the script's time.
pick_digest_tool() {
  if command -v openssl >/dev/null 2>&1; then
    digest_tool=openssl
  elif command -v sha256sum >/dev/null 2>&1; then
    digest_tool=sha256sum
  elif command -v shasum >/dev/null 2>&1; then
    digest_tool=shasum
  else
    fail "找不到 SHA-256 工具（sha256sum、openssl 或 shasum）。"
  fi
}

# Prints the lowercase hex SHA-256 of standard input; fails on anything else.
digest_of_input() {
  case $digest_tool in
    sha256sum) dg=$(sha256sum) || return 1; dg=${dg%% *} ;;
    openssl) dg=$(openssl dgst -sha256) || return 1; dg=${dg##* } ;;
    shasum) dg=$(shasum -a 256) || return 1; dg=${dg%% *} ;;
  esac
  case $dg in
    *[!0-9a-f]*) return 1 ;;
  esac
  [ "${#dg}" -eq 64 ] || return 1
  printf '%s\n' "$dg"
}

# ---- The digests of a folder's files (the same text in
# stage-lumenkite-models.sh and lumenkite-robot-query.sh; the build refuses a
# difference).
# Sets digests to the SHA-256 of each file named in $2 (one name a line)
# inside folder $1, one lowercase hex digest a line in that order, from one
# run of the digest tool. Every line it prints must be a digest and the name
# given, in the order given; on anything else returns 1 with dg_bad naming
# the first file not accounted for.
digests_in() {
  digests=
  # No operand would make the tool read standard input.
  [ -n "$2" ] || return 0
  dg_names=$2
  dg_failed=
  dg_out=$(
    unset CDPATH
    cd -- "$1" || exit 1
    set --
    while [ -n "$dg_names" ]; do
      set -- "$@" "./${dg_names%%"$nl"*}"
      dg_names=${dg_names#*"$nl"}
    done
    case $digest_tool in
      openssl) exec openssl dgst -sha256 -r "$@" ;;
      sha256sum) exec sha256sum "$@" ;;
      shasum) exec shasum -a 256 "$@" ;;
    esac
  ) || dg_failed=1
  dg_names=$2
  dg_bad=
  while [ -n "$dg_names" ]; do
    dg_bad=${dg_names%%"$nl"*}
    dg_names=${dg_names#*"$nl"}
    dg_line=${dg_out%%"$nl"*}
    dg_out=${dg_out#"$dg_line"}
    dg_out=${dg_out#"$nl"}
    dg=${dg_line%% *}
    # sha256sum and shasum put two blanks, openssl -r a blank and a star.
    case ${dg_line#"$dg"} in
      "  ./$dg_bad" | " *./$dg_bad") ;;
      *) return 1 ;;
    esac
    case $dg in
      *[!0-9a-f]*) return 1 ;;
    esac
    [ "${#dg}" -eq 64 ] || return 1
    digests=$digests$dg$nl
  done
  [ -z "$dg_out" ] && [ -z "$dg_failed" ]
}
# ---- End of the digests of a folder's files.

# True when $1 is one of the selected names, compared whole: a pattern over
# the list would match a name holding a line feed across two lines.
is_selected() {
  sel_rest=$names
  while [ -n "$sel_rest" ]; do
    [ "${sel_rest%%"$nl"*}" != "$1" ] || return 0
    sel_rest=${sel_rest#*"$nl"}
  done
  return 1
}

# Selection: every line one safe model file name, each name once. Sets names
# and set_id.
read_selection() {
  names=
  rs_count=0
  while :; do
    if ! IFS= read -r rs_name; then
      [ -z "$rs_name" ] || fail "selection.txt 的最后一行没有换行符。"
      break
    fi
    rs_count=$((rs_count + 1))
    case $rs_name in
      '') fail "selection.txt 第 $rs_count 行为空。" ;;
      */*) fail "selection.txt 第 $rs_count 行的文件名含有“/”。" ;;
      *[!A-Za-z0-9._-]*) fail "selection.txt 第 $rs_count 行的文件名含有字母、数字、“.”、“_”、“-”以外的字符。" ;;
      .*) fail "selection.txt 第 $rs_count 行的文件名以“.”开头：$rs_name" ;;
      *.onnx) ;;
      *) fail "selection.txt 第 $rs_count 行的文件名不以 .onnx 结尾：$rs_name" ;;
    esac
    if is_selected "$rs_name"; then
      fail "selection.txt 重复列出 $rs_name。"
    fi
    names=$names$rs_name$nl
  done <"$src/selection.txt"
  [ "$rs_count" -gt 0 ] || fail "selection.txt 没有列出模型。"

  set_id=$(digest_of_input <"$src/selection.txt") || fail "无法计算 selection.txt 的摘要。"
  # The shell's read is not byte-exact (NUL bytes, for one); the names as
  # read must give back the very bytes the set id stands for.
  rs_rebuilt=$(printf '%s' "$names" | digest_of_input) || fail "无法计算 selection.txt 的摘要。"
  [ "$rs_rebuilt" = "$set_id" ] || fail "selection.txt 含有无效的字节。"
}

# models/ must hold exactly the selected files, as plain files. Sets
# model_digests and the receipt's "models" entries.
hash_models() {
  for hm_path in "$src/models"/* "$src/models"/.[!.]* "$src/models"/..?*; do
    [ -e "$hm_path" ] || [ -L "$hm_path" ] || continue
    hm_entry=${hm_path##*/}
    if ! is_selected "$hm_entry"; then
      case $hm_entry in
        *[!A-Za-z0-9._-]*) fail "models/ 中有未选择的文件。" ;;
        *) fail "models/ 中有未选择的文件：$hm_entry" ;;
      esac
    fi
  done
  # One ls for the link counts of all the files among them.
  hm_plain=
  hm_rest=$names
  while [ -n "$hm_rest" ]; do
    hm_name=${hm_rest%%"$nl"*}
    hm_rest=${hm_rest#*"$nl"}
    hm_file=$src/models/$hm_name
    if [ ! -L "$hm_file" ] && [ -e "$hm_file" ] && [ ! -d "$hm_file" ]; then
      hm_plain=$hm_plain$hm_name$nl
    fi
  done
  ls_list "$src/models" "$hm_plain" || :
  hm_rest=$names
  while [ -n "$hm_rest" ]; do
    hm_name=${hm_rest%%"$nl"*}
    hm_rest=${hm_rest#*"$nl"}
    hm_file=$src/models/$hm_name
    refuse_links "$hm_file" "models/$hm_name" "$hm_name"
    [ -f "$hm_file" ] || fail "models/ 中缺少所选模型 $hm_name。"
  done
  digests_in "$src/models" "$names" || fail "无法计算 $dg_bad 的摘要。"
  model_digests=$digests
  entries=
  hm_rest=$names
  while [ -n "$hm_rest" ]; do
    hm_name=${hm_rest%%"$nl"*}
    hm_rest=${hm_rest#*"$nl"}
    hm_dg=${digests%%"$nl"*}
    digests=${digests#*"$nl"}
    entries=$entries${entries:+,}'{"file":"'$hm_name'","sha256":"'$hm_dg'"}'
  done
}

# True when $1 (a link itself, not what it points to) belongs to this user
# and, unless it is a link, no one else may write it. With an ACL the group
# bits that ls shows are its mask, which bounds every other user's entry.
# $2, when given, is its name in ls_listed.
is_own() {
  ls_fields "$@" || return 1
  [ "$ls_uid" = "$uid" ] || return 1
  case $ls_mode in
    l*) ;;
    ?????w* | ????????w*) return 1 ;;
  esac
}

# Fails, saying why, unless $1 is the user's own (see is_own).
refuse_foreign() {
  is_own "$1" && return 0
  if ls_fields "$1" && [ "$ls_uid" = "$uid" ]; then
    fail "目录 $1 可被其他用户写入，不予暂存。"
  fi
  fail "目录 $1 不属于当前用户，不予暂存。"
}

# True when $1, an entry under sets, is a set folder of the user's own, or
# some other entry of the user's that a swap may move aside.
is_own_set() {
  is_own "$1" || return 1
  [ -d "$1" ] && [ ! -L "$1" ] || return 0
  [ -e "$1/models" ] || [ -L "$1/models" ] || return 0
  is_own "$1/models"
}

# Fails, saying why, unless $1 is the user's own set (see is_own_set).
refuse_foreign_set() {
  refuse_foreign "$1"
  [ -d "$1" ] && [ ! -L "$1" ] || return 0
  [ -e "$1/models" ] || [ -L "$1/models" ] || return 0
  refuse_foreign "$1/models"
}

# Makes or checks each folder from $HOME down to sets. None may be a symbolic
# link (sets would be read and written wherever it points; $HOME itself may
# be one), and each must be the user's own.
prepare_sets() {
  uid=$(id -u) || fail "无法确定当前用户（id -u 失败）。"
  case $uid in
    '' | *[!0-9]*) fail "无法确定当前用户（id -u 失败）。" ;;
  esac
  rec_uid=$uid
  for ps_part in .local .local/share .local/share/lumenkite-import $rel; do
    ps_dir=$HOME/$ps_part
    if [ -L "$ps_dir" ]; then
      fail "目录 $ps_dir 是符号链接，不予暂存。"
    fi
    [ -d "$ps_dir" ] || mkdir -p -- "$ps_dir" || fail "无法创建目录 $ps_dir。"
    refuse_foreign "$ps_dir"
  done
}

# Every hidden folder a run makes under sets carries "<boot>.<pid>", its
# boot's id and its process id, so that a later run leaves alone the folders
# of a run still going. After a power cut the process ids start again and
# would keep a leftover of the cut run alive; the boot id tells them apart.
read_mark() {
  { read -r boot </proc/sys/kernel/random/boot_id; } 2>/dev/null || boot=0
  case $boot in
    '' | *[!0-9a-f-]*) boot=0 ;;
  esac
  mark=$boot.$$
}

# True when $1 is "<boot>.<pid>.<suffix>" as this script names its hidden
# folders: a mark and the six letters and digits mktemp puts for XXXXXX.
is_run_name() {
  rn_boot=${1%%.*}
  rn_rest=${1#*.}
  rn_pid=${rn_rest%%.*}
  rn_suffix=${rn_rest#*.}
  case $rn_boot in
    '' | *[!0-9a-f-]*) return 1 ;;
  esac
  case $rn_pid in
    '' | *[!0-9]*) return 1 ;;
  esac
  case $rn_suffix in
    *[!A-Za-z0-9]*) return 1 ;;
    ??????) ;;
    *) return 1 ;;
  esac
}

# True when the run named "$1" (see is_run_name) is over.
run_gone() {
  case ${1%%.*} in
    "$boot") ;;
    *) return 0 ;;
  esac
  rg_pid=${1#*.}
  rg_pid=${rg_pid%%.*}
  ! kill -0 "$rg_pid" 2>/dev/null
}

# Leftovers of cut runs, only those this script made. A run cut between the
# two renames of a swap (see swap_in) left its id without a set: the old set
# goes back first.
recover_replaced() {
  for rr_dir in "$sets"/.replaced.*; do
    [ -d "$rr_dir" ] && [ ! -L "$rr_dir" ] || continue
    rr_run=${rr_dir##*/}
    rr_run=${rr_run#.replaced.}
    rr_id=${rr_run%%.*}
    case $rr_id in
      *[!0-9a-f]*) continue ;;
    esac
    [ "${#rr_id}" -eq 64 ] || continue
    rr_run=${rr_run#*.}
    is_run_name "$rr_run" && run_gone "$rr_run" && is_own "$rr_dir" || continue
    if [ -e "$rr_dir/set" ] || [ -L "$rr_dir/set" ]; then
      is_own_set "$rr_dir/set" || continue
      if [ ! -e "$sets/$rr_id" ] && [ ! -L "$sets/$rr_id" ]; then
        mv -- "$rr_dir/set" "$sets/$rr_id" 2>/dev/null || continue
      fi
    fi
    rm -rf -- "$rr_dir" 2>/dev/null || :
  done
}

# Half-built sets; one renamed into a set folder by a parallel import sits in
# that folder.
remove_incoming() {
  for ri_dir in "$sets"/.incoming.* "$sets"/*/.incoming.*; do
    [ -d "$ri_dir" ] && [ ! -L "$ri_dir" ] && [ ! -L "${ri_dir%/*}" ] || continue
    ri_run=${ri_dir##*/}
    ri_run=${ri_run#.incoming.}
    is_run_name "$ri_run" && run_gone "$ri_run" && is_own "$ri_dir" || continue
    [ "${ri_dir%/*}" = "$sets" ] || is_own "${ri_dir%/*}" || continue
    rm -rf -- "$ri_dir" 2>/dev/null || :
  done
}

# True when $1/models holds exactly the selected files with their digests,
# all of them the user's own: a set another account can write may change
# after its receipt.
set_matches() {
  is_own_set "$1" && [ -d "$1/models" ] && [ ! -L "$1" ] && [ ! -L "$1/models" ] || return 1
  for sm_path in "$1/models"/* "$1/models"/.[!.]* "$1/models"/..?*; do
    [ -e "$sm_path" ] || [ -L "$sm_path" ] || continue
    is_selected "${sm_path##*/}" || return 1
  done
  sm_rest=$names
  while [ -n "$sm_rest" ]; do
    sm_name=${sm_rest%%"$nl"*}
    sm_rest=${sm_rest#*"$nl"}
    [ -f "$1/models/$sm_name" ] && [ ! -L "$1/models/$sm_name" ] || return 1
  done
  ls_list "$1/models" "$names" || return 1
  sm_rest=$names
  while [ -n "$sm_rest" ]; do
    sm_name=${sm_rest%%"$nl"*}
    sm_rest=${sm_rest#*"$nl"}
    is_own "$1/models/$sm_name" "$sm_name" || return 1
  done
  # Quiet: a parallel import may rename the set away while it is read.
  digests_in "$1/models" "$names" 2>/dev/null || return 1
  [ "$digests" = "$model_digests" ]
}

# ---- The record of stagings (the same text in stage-lumenkite-models.sh and
# lumenkite-robot-query.sh; the build refuses a difference). Beside sets/,
# "current" names the set staged last and "history" the last stagings, one
# "<seconds since 1970> <set id>" line each, oldest first. Each file is
# written whole under a hidden name and renamed over the old one, so a reader
# finds the old file or the new one, never half of one. Needs nl and rec_uid,
# this user's id; failures return 1 with the reason in rec_why.
rec_lines=20

# Sets rec_links; true when $1 (a link itself, not what it points to) is this
# user's and writable by no one else.
rec_own() {
  rec_ls=$(ls -ldn -- "$1" 2>/dev/null) || return 1
  set -f
  set -- $rec_ls
  set +f
  [ "${3:-x}" = "$rec_uid" ] || return 1
  case $1 in ?????w* | ????????w*) return 1 ;; esac
  rec_links=${2:-x}
}
rec_dir() {
  [ -d "$1" ] && [ ! -L "$1" ] && rec_own "$1"
}
rec_file() {
  [ -f "$1" ] && [ ! -L "$1" ] && rec_own "$1" && [ "$rec_links" = 1 ]
}
# Every folder from $HOME/.local down to sets.
rec_folders() {
  for rec_part in .local .local/share .local/share/lumenkite-import .local/share/lumenkite-import/sets; do
    rec_dir "$HOME/$rec_part" || return 1
  done
}

# Writes $2 into $rec_base/$1 by rename.
rec_write() {
  rec_tmp=$(mktemp "$rec_base/.$1.XXXXXX") || {
    rec_tmp=
    rec_why="无法在 $rec_base 中创建临时文件。"
    return 1
  }
  if printf '%s' "$2" >"$rec_tmp" && mv -f -- "$rec_tmp" "$rec_base/$1"; then
    rec_tmp=
    return 0
  fi
  rm -f -- "$rec_tmp" || :
  rec_tmp=
  rec_why="无法写入 $rec_base/$1。"
  return 1
}

# Records set $1 as staged last, now: history first, then current. History
# that is not this user's plain file is started again.
record_set() {
  rec_base=$HOME/.local/share/lumenkite-import
  rec_folders || {
    rec_why="目录 $rec_base 不可信。"
    return 1
  }
  rec_now=$(date +%s) || rec_now=
  case $rec_now in
    '' | *[!0-9]*)
      rec_why="无法读取当前时间（date +%s）。"
      return 1
      ;;
  esac
  # A folder there, or a link to one, would take the file inside it.
  for rec_part in history current; do
    if [ -d "$rec_base/$rec_part" ]; then
      rec_why="$rec_base/$rec_part 是目录。"
      return 1
    fi
  done
  rec_kept=
  rec_count=1
  if rec_file "$rec_base/history"; then
    while IFS= read -r rec_line || [ -n "$rec_line" ]; do
      [ -n "$rec_line" ] || continue
      rec_kept=$rec_kept$rec_line$nl
      if [ "$rec_count" -lt "$rec_lines" ]; then
        rec_count=$((rec_count + 1))
      else
        rec_kept=${rec_kept#*"$nl"}
      fi
    done <"$rec_base/history"
  fi
  rec_write history "$rec_kept$rec_now $1$nl" && rec_write current "$1$nl"
}
# ---- End of the record of stagings.

# Runs "$@" with the path of each selected model inside folder $1 added
# last.
with_models() {
  wm_dir=$1
  shift
  wm_rest=$names
  while [ -n "$wm_rest" ]; do
    set -- "$@" "$wm_dir/${wm_rest%%"$nl"*}"
    wm_rest=${wm_rest#*"$nl"}
  done
  "$@"
}

# Makes the files and folders named durable: their bytes, and a folder's
# entries. A sync that takes operands (coreutils 8.24 on, BusyBox) syncs
# only those, not everyone's writes on the machine; one that refuses them
# syncs everything, as does one that only warns it ignores them.
make_durable() {
  md_err=$(sync -- "$@" 2>&1 >/dev/null) && [ -z "$md_err" ] && return 0
  sync || fail "无法把模型集写入存储（sync 失败）。"
}

# The receipt promises a set that survives a power cut; $1 is "previous".
# The set's files and the folders from $HOME down to it reach storage, the
# sets folder's entry for the id among them, before the receipt; a set found
# ("same") may be one a cut run renamed in before its own last sync. The set
# is recorded as current only then: a failure to record leaves the set and
# its receipt as they are, and is only said.
staged() {
  with_models "$final/models" make_durable "$final/models" "$final" "$sets" \
    "$HOME/.local/share/lumenkite-import" "$HOME/.local/share" "$HOME/.local" "$HOME"
  printf '%s,"previous":"%s"}\n' "$receipt" "$1" || exit 1
  record_set "$set_id" ||
    printf '%s: %s\n' "$prog" "模型集已暂存，但未能记为当前模型集：$rec_why" >&2
  exit 0
}

# Puts the set moved aside back under the id, unless another set took its
# place meanwhile.
put_back_old() {
  [ -n "$old" ] || return 0
  [ -e "$old/set" ] || [ -L "$old/set" ] || return 0
  [ ! -e "$final" ] && [ ! -L "$final" ] || return 0
  if ! mv -- "$old/set" "$final"; then
    printf '%s: %s\n' "$prog" "旧的模型集留在 $old/set。" >&2
    old=
  fi
}

cleanup() {
  put_back_old
  [ -z "$tmp" ] || rm -rf -- "$tmp" || :
  [ -z "$old" ] || rm -rf -- "$old" || :
  [ -z "$rec_tmp" ] || rm -f -- "$rec_tmp" || :
}

# Moves the files "$2"... into folder $1 in one mv.
move_into() {
  mi_dir=$1
  shift
  mv -- "$@" "$mi_dir"
}

# The set is built in a hidden folder beside its final place and only then
# appears there in one rename, so a half-written set never carries a set id
# as its name. Sets tmp.
build_set() {
  tmp=$(mktemp -d "$sets/.incoming.$mark.XXXXXX") || fail "无法在 $sets 中创建临时目录。"
  mkdir -- "$tmp/models" || fail "无法创建目录 $tmp/models。"
  if ! with_models "$src/models" move_into "$tmp/models"; then
    # The first model still in the upload is the one mv failed on.
    bs_rest=$names
    while [ -n "$bs_rest" ]; do
      bs_name=${bs_rest%%"$nl"*}
      bs_rest=${bs_rest#*"$nl"}
      if [ -e "$src/models/$bs_name" ] || [ -L "$src/models/$bs_name" ]; then
        break
      fi
    done
    fail "无法暂存模型 $bs_name。"
  fi
  # The new set's bytes, and the folders' entries for them, reach storage
  # before any name under the set id points at them; otherwise a crash could
  # leave the id holding empty files.
  with_models "$tmp/models" make_durable "$tmp/models" "$tmp"
}

# The swap. The receipt names sets/<id>/models, a plain folder, and a folder
# cannot be renamed over a full one; so whatever is under the id is renamed
# aside whole and the new set folder renamed in. The id holds the old set,
# then nothing for the moment between the two renames, then the new set;
# never a mix. A run cut in between leaves the old set in
# .replaced.<id>.<boot>.<pid>.*/set, and the next run puts it back. (A
# symbolic link as models would swap in one rename, but mv renames a link
# over a link to a folder only with the non-POSIX -T.)
#
# Parallel imports of this selection swap too, so each try starts from what
# the others left: their set, when it matches, is this import's set as well.
# Exits once staged; returns, with why set, after the last try, or at once
# when tmp was taken away (then empty) inside another import's set.
swap_in() {
  si_incoming=${tmp##*/}
  si_try=0
  while [ "$si_try" -lt 8 ]; do
    si_try=$((si_try + 1))
    # Looked at only once it is there: a set that another import renames in
    # just after a look at nothing would be moved aside as if it differed.
    if [ -e "$final" ] || [ -L "$final" ]; then
      if set_matches "$final"; then
        staged "${moved:-same}"
      fi
      if [ -z "$old" ]; then
        printf '%s: %s\n' "$prog" "已有同名模型集但内容不同，将其替换。" >&2
        old=$(mktemp -d "$sets/.replaced.$set_id.$mark.XXXXXX") ||
          fail "无法在 $sets 中创建临时目录。"
      fi
      si_aside=$old/set
      [ ! -e "$si_aside" ] && [ ! -L "$si_aside" ] || si_aside=$old/set.$si_try
      # Failing here may mean another import moved it away first.
      if ! mv -- "$final" "$si_aside" 2>/dev/null; then
        why="无法移走旧的模型集 $final。"
        continue
      fi
      moved=replaced
    fi
    if ! mv -- "$tmp" "$final"; then
      why="无法将模型集放到 $final。"
      # Only another import's set, there now, is worth another try.
      [ -e "$final" ] || [ -L "$final" ] || return 0
      continue
    fi
    if [ ! -e "$final/$si_incoming" ]; then
      tmp=
      staged "${moved:-new}"
    fi
    # Another import renamed its set in first, and mv put this one inside it.
    why="同一模型集被同时导入，内容不一致。"
    if ! mv -- "$final/$si_incoming" "$tmp" 2>/dev/null; then
      # That set, this one inside, was moved aside meanwhile by an import
      # that is renaming its own set in.
      tmp=
      return 0
    fi
  done
}

# With its own set gone, this import can only wait for that other one.
await_other_import() {
  ao_try=0
  while [ "$ao_try" -lt 8 ]; do
    ao_try=$((ao_try + 1))
    if set_matches "$final"; then
      staged "${moved:-same}"
    fi
    sleep 1 2>/dev/null || :
  done
}

main() {
  [ "$#" -eq 1 ] || fail "用法：sh $prog 目录"
  src=$1
  check_upload_entries
  pick_digest_tool
  read_selection
  hash_models

  [ -n "${HOME:-}" ] || fail "HOME 未设置。"
  sets=$HOME/$rel
  final=$sets/$set_id
  # Without its closing brace: "previous" comes last.
  receipt='{"schema":1,"state":"staged","set_id":"'$set_id'","directory":"'$rel/$set_id/models'","models":['$entries']'
  prepare_sets
  read_mark
  recover_replaced
  remove_incoming
  if [ -e "$final" ] || [ -L "$final" ]; then
    refuse_foreign_set "$final"
  fi

  # A retried import finds its set complete and keeps it.
  if set_matches "$final"; then
    staged same
  fi

  tmp=
  old=
  moved=
  why=
  rec_tmp=
  trap cleanup EXIT
  trap 'exit 1' HUP INT TERM PIPE
  build_set
  swap_in
  [ -n "$tmp" ] || await_other_import
  put_back_old
  fail "$why"
}

main "$@"
