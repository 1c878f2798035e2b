#!/bin/bash
# Removes the namespaces made by netns-setup.sh. Usage: netns-cleanup.sh NS_A NS_B
for ns in "$@"; do ip netns del "$ns" 2>/dev/null || true; done
