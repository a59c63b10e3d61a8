# Finds the holder of 127.0.0.1:$1 on the tunnel's server and ends it when it is one of this PC's
# proven sessions. Every argument after the port is one "<pid>:<start time>:<boot id>".
#
# The build joins the lines below with single spaces into one line (comment lines go), which
# every login shell hands to sh unchanged inside one pair of single quotes: so no single quote
# anywhere, and every line ends where a space may stand (after ";", "then", "do", "{", "|", ...).
#
# /proc/net/tcp{,6} gives the listener's owner and inode. Its process shows in ss, or among the
# descriptors this account can read (one ls over all of them: a process per pid is slow on a busy
# server), unless it is an sshd of the account: sshd makes its sessions unreadable to their own
# user. Then every sshd session process of the account is listed, except the one this script
# runs in. A recorded session that is still among them still holds the listener, as a session
# keeps its forwards for as long as it lives. Field 20 after the command name in
# /proc/<pid>/stat is the start time; ages are measured against the script's own start, not
# /proc/uptime, which a container may show from another clock, and a process younger than the
# script counts as 0 seconds old. Names lose their control characters, so that none can forge a
# line. Each signal is sent only after the process was seen again with its recorded start time.
p=$1; shift; w=" $* "; me=$(id -u); hz=$(getconf CLK_TCK 2>/dev/null || echo 100); h=; t=;
bt=$(cat /proc/sys/kernel/random/boot_id 2>/dev/null);
st() { sed "s/.*) //" "/proc/$1/stat" 2>/dev/null | cut -d " " -f 20; };
ui() { sed -n "s/^Uid:[[:space:]]*\([0-9]*\).*/\1/p" "/proc/$1/status" 2>/dev/null; };
now=$(st $$);
show() {
  s=$(st "$2"); u=$(ui "$2"); n=$(tr -d "[:cntrl:]" <"/proc/$2/comm" 2>/dev/null);
  if [ -n "$s" ] && [ -n "$u" ]; then
    a=$(( (now - s) / hz )); if [ "$a" -lt 0 ]; then a=0; fi;
    echo "$1 $2 $s $u $me $a $n";
    if [ -n "$bt" ] && [ "$u" = "$me" ]; then
      case "$w" in *" $2:$s:$bt "*) case "$n" in sshd|sshd-session) t="$t $2:$s";; esac;; esac;
    fi;
  fi;
};
if [ ! -r /proc/net/tcp ]; then echo unsupported; exit 0; fi;
x=$(printf %04X "$p");
set -- $(cat /proc/net/tcp /proc/net/tcp6 2>/dev/null | while read -r a l r s q e w2 u o n b; do
  case "$l" in *:$x) if [ "$s" = 0A ]; then echo "$u $n"; fi;; esac;
done | head -n 1);
if [ $# -lt 2 ]; then echo free; exit 0; fi;
lu=$1; i=$2;
if o=$(ss -Hltnp "sport = :$p" 2>/dev/null); then
  h=$(printf "%s\n" "$o" | sed -n "s/.*pid=\([0-9]*\).*/\1/p" | head -n 1);
fi;
if [ -z "$h" ]; then
  h=$(ls -l /proc/[0-9]*/fd 2>/dev/null | sed -n -e "/^\/proc\/[0-9]*\/fd:$/h" -e "/socket:\[$i\]/{x;p;q;}");
  h=${h#/proc/}; h=${h%%/*};
fi;
if [ -n "$h" ]; then show holder "$h";
elif [ "$lu" != "$me" ]; then echo "hidden $lu"; exit 0;
else
  echo "listener $lu"; a=$$; anc=" ";
  while [ -n "$a" ] && [ "$a" -gt 1 ]; do
    anc="$anc$a "; a=$(sed -n "s/^PPid:[[:space:]]*//p" "/proc/$a/status" 2>/dev/null);
  done;
  for c in $(grep -sxE "sshd|sshd-session" /proc/[0-9]*/comm | sed "s|^/proc/\([0-9]*\)/comm:.*|\1|"); do
    case "$anc" in *" $c "*) ;; *) if [ "$(ui "$c")" = "$me" ]; then show session "$c"; fi;; esac;
  done;
fi;
for e in $t; do
  k=${e%%:*}; s=${e#*:};
  if [ "$(st "$k")" = "$s" ] && kill "$k" 2>/dev/null; then
    c=0;
    while [ $c -lt 5 ] && [ "$(st "$k")" = "$s" ]; do sleep 1; c=$((c + 1)); done;
    if [ "$(st "$k")" = "$s" ]; then kill -KILL "$k" 2>/dev/null; fi;
    echo "ended $k";
  fi;
done
