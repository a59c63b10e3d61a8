# The tunnel's own remote command: finds the sshd session it runs in (its nearest sshd ancestor: a
# login shell may stand between), prints it in one line, and then waits on its input, which the
# tunnel's ssh holds open for as long as the connection lives; when the connection ends, sshd
# closes that input and the command ends with its session, leaving nothing behind.
#
# Joined into one line by the build, as holder.sh is: no single quote, and every line ends where
# a space may stand.
a=$$; n=;
while [ -n "$a" ] && [ "$a" -gt 1 ]; do
  n=$(tr -d "[:cntrl:]" <"/proc/$a/comm" 2>/dev/null);
  case "$n" in sshd|sshd-session) break;; esac;
  a=$(sed -n "s/^PPid:[[:space:]]*//p" "/proc/$a/status" 2>/dev/null);
done;
s=;
if [ -n "$a" ] && [ "$a" -gt 1 ]; then s=$(sed "s/.*) //" "/proc/$a/stat" 2>/dev/null | cut -d " " -f 20); fi;
b=$(cat /proc/sys/kernel/random/boot_id 2>/dev/null);
if [ -n "$s" ] && [ -n "$b" ]; then echo "pelsor-session $a $s $b $(id -u) $n";
else echo "pelsor-session none"; fi;
exec cat >/dev/null
