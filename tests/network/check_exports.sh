#!/bin/sh
# Lists the library's defined dynamic symbols and compares them with the 23
# functions of the C interface.
set -eu
lib=$1
expected="add_appdata add_link add_node add_tcp add_tcp_with_route add_udp add_udp_with_route
create_network delete_network get_ackdsn get_arrivedsize get_cwsize get_droppedsize get_inbuffsize
get_rcvdsize get_rcvdsn get_sentsize get_sentsn print_default_route print_routingtable
set_default_routes set_randomseed update_network"
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWwDdBbVvRr]$/ {print $3}' | sed 's/@.*//' | grep -v '^VELK2_0$' | sort)
want=$(printf '%s\n' $expected | sort)
if [ "$actual" != "$want" ]; then
  echo "exported symbols differ from the C interface:"
  diff -u /dev/fd/3 /dev/fd/4 3<<A 4<<B || true
$want
A
$actual
B
  exit 1
fi
echo "23 exported functions, nothing else"
