#!/bin/sh
# Stages one import on the robot. Its full behaviour lands with the transfer work.
echo "stage-lumenkite-models.sh: not yet able to stage models" >&2
exit 1
