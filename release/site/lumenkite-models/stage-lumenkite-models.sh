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
# to standard error. Exit status 0 means the set is staged.
#
# Needs only sh, ls, mktemp, mkdir, mv, rm, sync and one of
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

prog=stage-lumenkite-models.sh
nl='
'

fail() {
  printf '%s: %s\n' "$prog" "$*" >&2
  exit 1
}

[ "$#" -eq 1 ] || fail "用法：sh $prog 目录"
src=$1
sel=$src/selection.txt

# Prints the number of names of $1: the second field of "ls -ld", which POSIX
# fixes and BusyBox and toybox print alike (no stat or find options needed).
link_count() {
  lsout=$(ls -ldn -- "$1" 2>/dev/null) || return 1
  set -f
  set -- $lsout
  set +f
  case ${2:-x} in
    *[!0-9]*) return 1 ;;
  esac
  printf '%s\n' "$2"
}

# Fails when $1 is a symbolic link, or a file with another name besides: a
# link in the upload would stage (and move away) files from elsewhere, or
# make a set file share its bytes with one outside the set. $2 names it in
# the message when it is safe to show.
refuse_links() {
  if [ -L "$1" ]; then
    [ -n "$2" ] || fail "上传内容中有符号链接，不予暂存。"
    fail "上传内容中的 $2 是符号链接，不予暂存。"
  fi
  if [ -e "$1" ] && [ ! -d "$1" ]; then
    links=$(link_count "$1") || fail "无法读取上传内容中 ${2:-文件} 的链接数。"
    if [ "$links" -ne 1 ]; then
      [ -n "$2" ] || fail "上传内容中有硬链接，不予暂存。"
      fail "上传内容中的 $2 是硬链接，不予暂存。"
    fi
  fi
}

# The upload's own entries (selection.txt, models, this script) first, so
# that no check below looks through a link.
for path in "$src"/* "$src"/.[!.]* "$src"/..?*; do
  [ -e "$path" ] || [ -L "$path" ] || continue
  entry=${path##*/}
  case $entry in
    *[!A-Za-z0-9._-]*) entry= ;;
  esac
  refuse_links "$path" "$entry"
done
[ -f "$sel" ] || fail "上传内容中缺少 selection.txt。"
[ -d "$src/models" ] || fail "上传内容中缺少 models/ 目录。"

# openssl first: it uses the CPU's SHA instructions where sha256sum does not,
# and hashing is most of the script's time.
if command -v openssl >/dev/null 2>&1; then
  digest_tool=openssl
elif command -v sha256sum >/dev/null 2>&1; then
  digest_tool=sha256sum
elif command -v shasum >/dev/null 2>&1; then
  digest_tool=shasum
else
  fail "找不到 SHA-256 工具（sha256sum、openssl 或 shasum）。"
fi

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

# Selection: every line one safe model file name, each name once.
names=
count=0
while :; do
  if ! IFS= read -r name; then
    [ -z "$name" ] || fail "selection.txt 的最后一行没有换行符。"
    break
  fi
  count=$((count + 1))
  case $name in
    '') fail "selection.txt 第 $count 行为空。" ;;
    */*) fail "selection.txt 第 $count 行的文件名含有“/”。" ;;
    *[!A-Za-z0-9._-]*) fail "selection.txt 第 $count 行的文件名含有字母、数字、“.”、“_”、“-”以外的字符。" ;;
    .*) fail "selection.txt 第 $count 行的文件名以“.”开头：$name" ;;
    *.onnx) ;;
    *) fail "selection.txt 第 $count 行的文件名不以 .onnx 结尾：$name" ;;
  esac
  if is_selected "$name"; then
    fail "selection.txt 重复列出 $name。"
  fi
  names=$names$name$nl
done <"$sel"
[ "$count" -gt 0 ] || fail "selection.txt 没有列出模型。"

set_id=$(digest_of_input <"$sel") || fail "无法计算 selection.txt 的摘要。"
# The shell's read is not byte-exact (NUL bytes, for one); the names as read
# must give back the very bytes the set id stands for.
rebuilt=$(printf '%s' "$names" | digest_of_input) || fail "无法计算 selection.txt 的摘要。"
[ "$rebuilt" = "$set_id" ] || fail "selection.txt 含有无效的字节。"

# models/ must hold exactly the selected files, as plain files.
for path in "$src/models"/* "$src/models"/.[!.]* "$src/models"/..?*; do
  [ -e "$path" ] || [ -L "$path" ] || continue
  entry=${path##*/}
  if ! is_selected "$entry"; then
    case $entry in
      *[!A-Za-z0-9._-]*) fail "models/ 中有未选择的文件。" ;;
      *) fail "models/ 中有未选择的文件：$entry" ;;
    esac
  fi
done
# Digests of the incoming files, as "name digest" lines and as receipt entries.
pairs=
entries=
rest=$names
while [ -n "$rest" ]; do
  name=${rest%%"$nl"*}
  rest=${rest#*"$nl"}
  file=$src/models/$name
  refuse_links "$file" "models/$name"
  [ -f "$file" ] || fail "models/ 中缺少所选模型 $name。"
  dg=$(digest_of_input <"$file") || fail "无法计算 $name 的摘要。"
  pairs=$pairs$name' '$dg$nl
  entries=$entries${entries:+,}'{"file":"'$name'","sha256":"'$dg'"}'
done

[ -n "${HOME:-}" ] || fail "HOME 未设置。"
rel=.local/share/lumenkite-import/sets
sets=$HOME/$rel
final=$sets/$set_id
# Without its closing brace: "previous" comes last.
receipt='{"schema":1,"state":"staged","set_id":"'$set_id'","directory":"'$rel/$set_id/models'","models":['$entries']'

# No folder from $HOME down to sets may be a symbolic link: sets would be
# read and written wherever it points. $HOME itself may be one.
for part in .local .local/share .local/share/lumenkite-import $rel; do
  dir=$HOME/$part
  if [ -L "$dir" ]; then
    fail "目录 $dir 是符号链接，不予暂存。"
  fi
  [ -d "$dir" ] || mkdir -p -- "$dir" || fail "无法创建目录 $dir。"
done

# Every hidden folder a run makes under sets carries "<boot>.<pid>", its
# boot's id and its process id, so that a later run leaves alone the folders
# of a run still going. After a power cut the process ids start again and
# would keep a leftover of the cut run alive; the boot id tells them apart.
{ read -r boot </proc/sys/kernel/random/boot_id; } 2>/dev/null || boot=0
case $boot in
  '' | *[!0-9a-f-]*) boot=0 ;;
esac
mark=$boot.$$

# True when the run marked "$1" (boot.pid, then anything) is over.
run_gone() {
  case ${1%%.*} in
    "$boot") ;;
    *) return 0 ;;
  esac
  run_pid=${1#*.}
  run_pid=${run_pid%%.*}
  case $run_pid in
    '' | *[!0-9]*) return 1 ;;
  esac
  ! kill -0 "$run_pid" 2>/dev/null
}

# Leftovers of cut runs. A run cut between the two renames of a swap (below)
# left its id without a set: the old set goes back first.
for dir in "$sets"/.replaced.*; do
  [ -d "$dir" ] && [ ! -L "$dir" ] || continue
  run=${dir##*/}
  run=${run#.replaced.}
  id=${run%%.*}
  case $id in
    *[!0-9a-f]*) continue ;;
  esac
  [ "${#id}" -eq 64 ] && run_gone "${run#*.}" || continue
  if { [ -e "$dir/set" ] || [ -L "$dir/set" ]; } && [ ! -e "$sets/$id" ] && [ ! -L "$sets/$id" ]
  then
    mv -- "$dir/set" "$sets/$id" 2>/dev/null || continue
  fi
  rm -rf -- "$dir" 2>/dev/null || :
done
# Half-built sets; one renamed into a set folder by a parallel import sits in
# that folder.
for dir in "$sets"/.incoming.* "$sets"/*/.incoming.*; do
  [ -d "$dir" ] && [ ! -L "$dir" ] && [ ! -L "${dir%/*}" ] || continue
  run=${dir##*/}
  run_gone "${run#.incoming.}" || continue
  rm -rf -- "$dir" 2>/dev/null || :
done

# True when $1/models holds exactly the selected files with their digests.
set_matches() {
  [ -d "$1/models" ] && [ ! -L "$1" ] && [ ! -L "$1/models" ] || return 1
  for p in "$1/models"/* "$1/models"/.[!.]* "$1/models"/..?*; do
    [ -e "$p" ] || [ -L "$p" ] || continue
    is_selected "${p##*/}" || return 1
  done
  r=$pairs
  while [ -n "$r" ]; do
    pair=${r%%"$nl"*}
    r=${r#*"$nl"}
    n=${pair%% *}
    [ -f "$1/models/$n" ] && [ ! -L "$1/models/$n" ] || return 1
    # Quiet: a parallel import may rename the set away while it is read.
    h=$(digest_of_input 2>/dev/null <"$1/models/$n") || return 1
    [ "$h" = "${pair#* }" ] || return 1
  done
}

# The receipt promises a set that survives a power cut; $1 is "previous".
staged() {
  sync || fail "无法把模型集写入存储（sync 失败）。"
  printf '%s,"previous":"%s"}\n' "$receipt" "$1" || exit 1
  exit 0
}

# A retried import finds its set complete and keeps it.
if set_matches "$final"; then
  staged same
fi

tmp=
old=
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
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM PIPE

# The set is built in a hidden folder beside its final place and only then
# appears there in one rename, so a half-written set never carries a set id
# as its name.
tmp=$(mktemp -d "$sets/.incoming.$mark.XXXXXX") || fail "无法在 $sets 中创建临时目录。"
mkdir -- "$tmp/models" || fail "无法创建目录 $tmp/models。"
rest=$names
while [ -n "$rest" ]; do
  name=${rest%%"$nl"*}
  rest=${rest#*"$nl"}
  mv -- "$src/models/$name" "$tmp/models/$name" || fail "无法暂存模型 $name。"
done

# The new set's bytes reach storage before any name under the set id points
# at them; otherwise a crash could leave the id holding empty files.
sync || fail "无法把模型集写入存储（sync 失败）。"

# The swap. The receipt names sets/<id>/models, a plain folder, and a folder
# cannot be renamed over a full one; so whatever is under the id is renamed
# aside whole and the new set folder renamed in. The id holds the old set,
# then nothing for the moment between the two renames, then the new set;
# never a mix. A run cut in between leaves the old set in
# .replaced.<id>.<boot>.<pid>.*/set, and the next run puts it back. (A symbolic
# link as models would swap in one rename, but mv renames a link over a link
# to a folder only with the non-POSIX -T.)
#
# Parallel imports of this selection swap too, so each try starts from what
# the others left: their set, when it matches, is this import's set as well.
incoming=${tmp##*/}
why=
# "replaced" once this run has moved a set aside; before that, finding this
# set is "same" and putting it in is "new".
moved=
tries=0
while [ "$tries" -lt 8 ]; do
  tries=$((tries + 1))
  if set_matches "$final"; then
    staged "${moved:-same}"
  fi
  if [ -e "$final" ] || [ -L "$final" ]; then
    if [ -z "$old" ]; then
      printf '%s: %s\n' "$prog" "已有同名模型集但内容不同，将其替换。" >&2
      old=$(mktemp -d "$sets/.replaced.$set_id.$mark.XXXXXX") ||
        fail "无法在 $sets 中创建临时目录。"
    fi
    aside=$old/set
    [ ! -e "$aside" ] && [ ! -L "$aside" ] || aside=$old/set.$tries
    # Failing here may mean another import moved it away first.
    if ! mv -- "$final" "$aside" 2>/dev/null; then
      why="无法移走旧的模型集 $final。"
      continue
    fi
    moved=replaced
  fi
  if ! mv -- "$tmp" "$final"; then
    why="无法将模型集放到 $final。"
    # Only another import's set, there now, is worth another try.
    [ -e "$final" ] || [ -L "$final" ] || break
    continue
  fi
  if [ ! -e "$final/$incoming" ]; then
    tmp=
    staged "${moved:-new}"
  fi
  # Another import renamed its set in first, and mv put this one inside it.
  why="同一模型集被同时导入，内容不一致。"
  if ! mv -- "$final/$incoming" "$tmp" 2>/dev/null; then
    # That set, this one inside, was moved aside meanwhile by an import that
    # is renaming its own set in: this one can only wait for it.
    tmp=
    while [ "$tries" -lt 8 ]; do
      tries=$((tries + 1))
      if set_matches "$final"; then
        staged "${moved:-same}"
      fi
      sleep 1 2>/dev/null || :
    done
  fi
done
put_back_old
fail "$why"
