#!/bin/sh
# Answers lumenkite-push's questions about the sets on this robot; built into
# lumenkite-push and sent with each question, never installed.
#
#   sh lumenkite-robot-query.sh DIR
#
# DIR holds request.txt, whose first line is the question, and for "probe"
# and "present" selection.txt as the staging script reads it:
#   probe        the receipt of that set, its digests read again here, with
#                "previous":"same", when the set is here whole and trusted;
#                else {"schema":1,"state":"absent","set_id":ID}. Changes nothing.
#   present      probe, and a set found is recorded as the one staged last,
#                as the staging script records each set it stages.
#   list         every set with its models, sizes and digests, the current
#                set and the history.
#   prune ID     removes set ID, unless it is the current one.
#   keep N       removes all but the newest N sets, never the current one.
# One JSON object on standard output; diagnostics on standard error.
# A folder is trusted when it is a folder (no link), owned by this user and
# writable by no one else; a model when it is a plain file with one name,
# owned by this user.
set -eu
LC_ALL=C
export LC_ALL
prog=lumenkite-robot-query.sh
nl='
'
fail() {
  printf '%s: %s\n' "$prog" "$*" >&2
  exit 1
}
[ "$#" -eq 1 ] || fail "用法：sh $prog 目录"
src=$1
[ -n "${HOME:-}" ] || fail "HOME 未设置。"
base=$HOME/.local/share/lumenkite-import
sets=$base/sets
rel=.local/share/lumenkite-import/sets
rec_uid=$(id -u) || fail "无法读取用户 ID。"

if command -v openssl >/dev/null 2>&1; then
  digest_tool=openssl
elif command -v sha256sum >/dev/null 2>&1; then
  digest_tool=sha256sum
elif command -v shasum >/dev/null 2>&1; then
  digest_tool=shasum
else
  fail "找不到 SHA-256 工具（sha256sum、openssl 或 shasum）。"
fi
digest_of_input() {
  case $digest_tool in
    sha256sum) dg=$(sha256sum) || return 1; dg=${dg%% *} ;;
    openssl) dg=$(openssl dgst -sha256) || return 1; dg=${dg##* } ;;
    shasum) dg=$(shasum -a 256) || return 1; dg=${dg%% *} ;;
  esac
  case $dg in *[!0-9a-f]*) return 1 ;; esac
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

is_id() {
  case $1 in *[!0-9a-f]*) return 1 ;; esac
  [ "${#1}" -eq 64 ]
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

# The current set, or nothing.
current_id() {
  c=
  if rec_folders && rec_file "$base/current"; then
    IFS= read -r c <"$base/current" 2>/dev/null || :
  fi
  is_id "$c" || c=
  printf '%s' "$c"
}

# Reads selection.txt as the staging script does: safe names, each once.
read_selection() {
  sel=$src/selection.txt
  [ -f "$sel" ] && [ ! -L "$sel" ] || fail "请求中缺少 selection.txt。"
  names=
  while IFS= read -r name || [ -n "$name" ]; do
    case $name in
      '' | */* | .* | *[!A-Za-z0-9._-]*) fail "selection.txt 中有无效的文件名。" ;;
      *.onnx) ;;
      *) fail "selection.txt 中有无效的文件名。" ;;
    esac
    case $nl$names in *"$nl$name$nl"*) fail "selection.txt 重复列出 $name。" ;; esac
    names=$names$name$nl
  done <"$sel"
  [ -n "$names" ] || fail "selection.txt 没有列出模型。"
  set_id=$(digest_of_input <"$sel") || fail "无法计算 selection.txt 的摘要。"
  rebuilt=$(printf '%s' "$names" | digest_of_input) || fail "无法计算 selection.txt 的摘要。"
  [ "$rebuilt" = "$set_id" ] || fail "selection.txt 含有无效的字节。"
}

# The receipt of the set named by selection.txt, or nothing when it is not
# here whole and trusted.
probe_receipt() {
  set_dir=$sets/$set_id
  rec_folders && rec_dir "$set_dir" && rec_dir "$set_dir/models" || return 1
  for p in "$set_dir/models"/* "$set_dir/models"/.[!.]* "$set_dir/models"/..?*; do
    [ -e "$p" ] || [ -L "$p" ] || continue
    case $nl$names in *"$nl${p##*/}$nl"*) ;; *) return 1 ;; esac
  done
  rest=$names
  while [ -n "$rest" ]; do
    name=${rest%%"$nl"*}
    rest=${rest#*"$nl"}
    rec_file "$set_dir/models/$name" || return 1
  done
  digests_in "$set_dir/models" "$names" 2>/dev/null || return 1
  entries=
  rest=$names
  while [ -n "$rest" ]; do
    name=${rest%%"$nl"*}
    rest=${rest#*"$nl"}
    dg=${digests%%"$nl"*}
    digests=${digests#*"$nl"}
    entries=$entries${entries:+,}'{"file":"'$name'","sha256":"'$dg'"}'
  done
  printf '{"schema":1,"state":"staged","set_id":"%s","directory":"%s","models":[%s],"previous":"same"}\n' \
    "$set_id" "$rel/$set_id/models" "$entries"
}

probe() {
  read_selection
  if out=$(probe_receipt); then
    # As in the staging script: a set found stays found when it cannot be
    # recorded, and that is only said.
    if [ "$1" = record ] && ! record_set "$set_id"; then
      printf '%s: %s\n' "$prog" "模型集已在机器人上，但未能记为当前模型集：$rec_why" >&2
    fi
    printf '%s\n' "$out"
  else
    printf '{"schema":1,"state":"absent","set_id":"%s"}\n' "$set_id"
  fi
}

# The time set $1 was last recorded, or null.
staged_time() {
  t=null
  [ -n "$hist" ] || { printf '%s' "$t"; return; }
  r=$hist
  while [ -n "$r" ]; do
    line=${r%%"$nl"*}
    r=${r#*"$nl"}
    [ "${line#* }" != "$1" ] || t=${line%% *}
  done
  case $t in '' | *[!0-9]*) t=null ;; esac
  printf '%s' "$t"
}

load_history() {
  hist=
  if rec_folders && rec_file "$base/history"; then
    hist=$(cat -- "$base/history")$nl
  fi
}

# The ids of the trusted sets, newest recorded last, those never recorded first.
set_ids() {
  rec_folders || return 0
  unrecorded=
  recorded=
  for d in "$sets"/*; do
    id=${d##*/}
    is_id "$id" && rec_dir "$d" || continue
    t=$(staged_time "$id")
    if [ "$t" = null ]; then unrecorded="$unrecorded$id$nl"; else recorded="$recorded$t $id$nl"; fi
  done
  printf '%s' "$unrecorded"
  [ -z "$recorded" ] || printf '%s' "$recorded" | sort -n | while read -r _ id; do
    printf '%s\n' "$id"
  done
}

list() {
  load_history
  cur=$(current_id)
  out=
  for id in $(set_ids); do
    found=
    for p in "$sets/$id/models"/*; do
      [ -e "$p" ] || continue
      name=${p##*/}
      case $name in *[!A-Za-z0-9._-]*) continue ;; esac
      rec_file "$p" || continue
      found=$found$name$nl
    done
    # One run of the digest tool for the set; when that does not give every
    # file's digest, file by file, leaving out those that fail.
    batch=yes
    digests_in "$sets/$id/models" "$found" 2>/dev/null || batch=no
    models=
    rest=$found
    while [ -n "$rest" ]; do
      name=${rest%%"$nl"*}
      rest=${rest#*"$nl"}
      p=$sets/$id/models/$name
      if [ "$batch" = yes ]; then
        dg=${digests%%"$nl"*}
        digests=${digests#*"$nl"}
      else
        dg=$(digest_of_input <"$p") || continue
      fi
      size=$(wc -c <"$p" | tr -d ' ')
      models=$models${models:+,}'{"file":"'$name'","sha256":"'$dg'","size":'$size'}'
    done
    out=$out${out:+,}'{"set_id":"'$id'","staged":'$(staged_time "$id")',"current":'
    if [ "$id" = "$cur" ]; then out=${out}true; else out=${out}false; fi
    out=$out',"models":['$models']}'
  done
  h=
  r=$hist
  while [ -n "$r" ]; do
    line=${r%%"$nl"*}
    r=${r#*"$nl"}
    t=${line%% *}
    id=${line#* }
    case $t in '' | *[!0-9]*) continue ;; esac
    is_id "$id" || continue
    h=$h${h:+,}'{"set_id":"'$id'","staged":'$t'}'
  done
  if [ -n "$cur" ]; then cur='"'$cur'"'; else cur=null; fi
  printf '{"schema":1,"current":%s,"sets":[%s],"history":[%s]}\n' "$cur" "$out" "$h"
}

# Moves set $1 out of its id in one rename, then removes it.
remove_set() {
  rec_dir "$sets/$1" || return 1
  gone=$(mktemp -d "$sets/.pruned.$1.XXXXXX") || fail "无法在 $sets 中创建临时目录。"
  mv -- "$sets/$1" "$gone/set" || { rmdir -- "$gone"; return 1; }
  rm -rf -- "$gone"
}

prune() {
  load_history
  cur=$(current_id)
  removed=
  kept=
  if [ "$1" = keep ]; then
    all=$(set_ids)
    total=$(printf '%s' "$all" | grep -c . || :)
    drop=$((total - $2))
  fi
  n=0
  for id in $(set_ids); do
    n=$((n + 1))
    if [ "$1" = id ]; then
      want=no
      [ "$id" != "$2" ] || want=yes
    else
      want=no
      [ "$n" -gt "$drop" ] || want=yes
    fi
    if [ "$want" = yes ] && [ "$id" != "$cur" ] && remove_set "$id"; then
      removed=$removed${removed:+,}'"'$id'"'
    else
      kept=$kept${kept:+,}'"'$id'"'
    fi
  done
  if [ -n "$cur" ]; then cur='"'$cur'"'; else cur=null; fi
  printf '{"schema":1,"current":%s,"removed":[%s],"kept":[%s]}\n' "$cur" "$removed" "$kept"
}

req=$src/request.txt
[ -f "$req" ] && [ ! -L "$req" ] || fail "请求中缺少 request.txt。"
IFS=' ' read -r verb arg <"$req" || [ -n "${verb:-}" ] || fail "request.txt 为空。"
arg=${arg:-}
case $verb in
  probe) probe peek ;;
  present) probe record ;;
  list) list ;;
  prune)
    is_id "$arg" || fail "模型集 ID 无效。"
    prune id "$arg"
    ;;
  keep)
    case $arg in '' | *[!0-9]* | 0?*) fail "保留数量无效。" ;; esac
    prune keep "$arg"
    ;;
  *) fail "未知的请求。" ;;
esac
