#!/bin/bash
# Prints the datagrams dropped by the loss rule of one namespace. Usage: netns-drops.sh NS
ip netns exec "$1" nft list table netdev impair 2>/dev/null | grep -o 'packets [0-9]*' | head -1
