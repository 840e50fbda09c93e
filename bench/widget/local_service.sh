# Sourced by the widget's memory scripts: moves to the repository, takes the build folder from
# the script's first argument (default build/release) as $build, makes a work folder $work that
# goes at exit, and starts the local service on a free port of 127.0.0.1 as the test API root
# (LEXORA_TEST_API_ROOT); it is stopped at exit.
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
build=${1:-build/release}
work=$(mktemp -d)
service_pid=
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$build/tools/lexora-service/lexora-service" --port 0 --quiet > "$work/service.out" &
service_pid=$!
for _ in $(seq 50); do grep -q listening "$work/service.out" && break; sleep 0.1; done
port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$work/service.out")
export LEXORA_TEST_API_ROOT="http://127.0.0.1:$port"
