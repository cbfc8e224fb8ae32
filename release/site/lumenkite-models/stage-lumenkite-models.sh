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
# the only thing written to standard output. Diagnostics go to standard error.
# Exit status 0 means the set is staged.
#
# Needs only sh, ls, mktemp, mkdir, mv, rm, sync and one of
# "openssl dgst -sha256", sha256sum or "shasum -a 256".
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
  case $nl$names in
    *"$nl$name$nl"*) fail "selection.txt 重复列出 $name。" ;;
  esac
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
  case $nl$names in
    *"$nl$entry$nl"*) ;;
    *)
      case $entry in
        *[!A-Za-z0-9._-]*) fail "models/ 中有未选择的文件。" ;;
        *) fail "models/ 中有未选择的文件：$entry" ;;
      esac
      ;;
  esac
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
receipt='{"schema":1,"state":"staged","set_id":"'$set_id'","directory":"'$rel/$set_id/models'","models":['$entries']}'

# True when $1/models holds exactly the selected files with their digests.
set_matches() {
  [ -d "$1/models" ] && [ ! -L "$1" ] && [ ! -L "$1/models" ] || return 1
  for p in "$1/models"/* "$1/models"/.[!.]* "$1/models"/..?*; do
    [ -e "$p" ] || [ -L "$p" ] || continue
    case $nl$names in
      *"$nl${p##*/}$nl"*) ;;
      *) return 1 ;;
    esac
  done
  r=$names
  while [ -n "$r" ]; do
    n=${r%%"$nl"*}
    r=${r#*"$nl"}
    [ -f "$1/models/$n" ] && [ ! -L "$1/models/$n" ] || return 1
    h=$(digest_of_input <"$1/models/$n") || return 1
    case $nl$pairs in
      *"$nl$n $h$nl"*) ;;
      *) return 1 ;;
    esac
  done
}

# The receipt promises a set that survives a power cut.
staged() {
  sync || fail "无法把模型集写入存储（sync 失败）。"
  printf '%s\n' "$receipt" || exit 1
  exit 0
}

# A retried import finds its set complete and keeps it.
if set_matches "$final"; then
  staged
fi

tmp=
old=
cleanup() {
  [ -z "$tmp" ] || rm -rf -- "$tmp"
  [ -z "$old" ] || rm -rf -- "$old"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM PIPE

mkdir -p -- "$sets" || fail "无法创建目录 $sets。"
# The set is built in a hidden folder beside its final place and only then
# appears there (in one rename, or over an existing set folder in one mv), so
# a half-written set never carries a set id as its name.
tmp=$(mktemp -d "$sets/.incoming.XXXXXX") || fail "无法在 $sets 中创建临时目录。"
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

# A parallel import of the same selection may have finished meanwhile.
if set_matches "$final"; then
  staged
fi
if [ -d "$final/models" ] && [ ! -L "$final" ] && [ ! -L "$final/models" ]; then
  # A set folder is there, maybe in use: a folder cannot be renamed over a
  # full one, so the new files are renamed over the old ones, all in one mv.
  # Every selected name keeps a whole file throughout, and the id never
  # stands empty.
  printf '%s: %s\n' "$prog" "已有同名模型集但内容不同，将其替换。" >&2
  # Under a selected name only a plain file may stand: mv would put the new
  # file into a folder, or behind a link.
  rest=$names
  while [ -n "$rest" ]; do
    name=${rest%%"$nl"*}
    rest=${rest#*"$nl"}
    p=$final/models/$name
    if [ -L "$p" ] || { [ -e "$p" ] && [ ! -f "$p" ]; }; then
      rm -rf -- "$p" || fail "无法移走旧的模型集 $final 中的 $name。"
    fi
  done
  mv -f -- "$tmp/models"/* "$final/models/" || fail "无法将模型集放到 $final。"
  for p in "$final/models"/* "$final/models"/.[!.]* "$final/models"/..?*; do
    [ -e "$p" ] || [ -L "$p" ] || continue
    case $nl$names in
      *"$nl${p##*/}$nl"*) ;;
      *) rm -rf -- "$p" || fail "无法从模型集 $final 中删除多余的文件。" ;;
    esac
  done
  # A parallel import with other bytes may have renamed its files in too.
  set_matches "$final" || fail "同一模型集被同时导入，内容不一致。"
  staged
fi
# Anything else under the id (a file, a link, a folder without models/) holds
# no set to keep in service: it is moved aside and the new set renamed in.
if [ -e "$final" ] || [ -L "$final" ]; then
  printf '%s: %s\n' "$prog" "已有同名模型集但内容不同，将其替换。" >&2
  old=$(mktemp -d "$sets/.replaced.XXXXXX") || fail "无法在 $sets 中创建临时目录。"
  # Gone already means another import moved it away first.
  mv -- "$final" "$old/set" 2>/dev/null || [ ! -e "$final" ] || fail "无法移走旧的模型集 $final。"
fi
if ! mv -- "$tmp" "$final"; then
  if [ -e "$old/set" ] && ! mv -- "$old/set" "$final"; then
    printf '%s: %s\n' "$prog" "旧的模型集留在 $old/set。" >&2
    old=
  fi
  fail "无法将模型集放到 $final。"
fi
incoming=${tmp##*/}
tmp=
# mv puts the folder inside $final when a parallel import of the same
# selection renamed its own set there first; that one is then judged instead.
if [ -e "$final/$incoming" ]; then
  tmp=$final/$incoming
  set_matches "$final" || fail "同一模型集被同时导入，内容不一致。"
fi
staged
