#!/usr/bin/env bash
# Renders the three shard bridge templates the way the package route does, compiles
# them with mono's C# compiler (SharedDotNet alone, RunUO and ModernUO against small
# stubs of the emulator types they name) and runs the SharedDotNet bridge against a
# fake registration listener: signed frames, refusal and failure logged once each.
# Usage: tests/bridge/compile-bridges.sh   (needs mcs, mono and python3)
set -u

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
TEMPLATES="$ROOT/Features/PackageGeneration/Templates"
WORK="$(mktemp -d)"
REGISTRY_PID=""
cleanup() {
	if [ -n "$REGISTRY_PID" ]; then kill "$REGISTRY_PID" 2>/dev/null; wait "$REGISTRY_PID" 2>/dev/null; fi
	rm -rf "$WORK"
}
trap cleanup EXIT

PASS=0
FAIL=0
pass() { PASS=$((PASS + 1)); echo "ok   - $1"; }
fail() { FAIL=$((FAIL + 1)); echo "FAIL - $1"; [ $# -gt 1 ] && sed 's/^/       /' "$2"; }

for tool in mcs mono python3; do
	if ! command -v "$tool" >/dev/null 2>&1; then
		echo "bridge tests: cannot run, '$tool' is missing (apt-get install -y mono-mcs mono-runtime python3)"
		exit 2
	fi
done

# Sample package values; the name carries an apostrophe and a space on purpose.
SHARD_ID="bridge-test-01"
SHARD_NAME="Brit's Realm"
SHARD_IP="203.0.113.7"
LOGIN_PORT="2593"
GAME_PORT="2599"
SECRET="9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"
PLACEHOLDERS="ProxyHost ProxyPort ShardId ShardName ShardIp LoginPort GamePort FederationSecret"

# render <group> <proxy port> <output file>
render() {
	sed -e "s|{{ProxyHost}}|127.0.0.1|g" -e "s|{{ProxyPort}}|$2|g" \
		-e "s|{{ShardId}}|$SHARD_ID|g" -e "s|{{ShardName}}|$SHARD_NAME|g" \
		-e "s|{{ShardIp}}|$SHARD_IP|g" -e "s|{{LoginPort}}|$LOGIN_PORT|g" \
		-e "s|{{GamePort}}|$GAME_PORT|g" -e "s|{{FederationSecret}}|$SECRET|g" \
		"$TEMPLATES/$1/FederationBridge.cs.template" > "$3"
}

# C# 2 keeps the bridges within what RunUO's script compiler and old ServUO accept.
CSC=(mcs -langversion:ISO-2 -warnaserror+ -nologo)

mcs -nologo -target:library -out:"$WORK/RunUOStubs.dll" "$HERE/stubs/RunUO/RunUOStubs.cs" >"$WORK/stubs.log" 2>&1 \
	&& mcs -nologo -target:library -out:"$WORK/ModernUOStubs.dll" "$HERE/stubs/ModernUO/ModernUOStubs.cs" >>"$WORK/stubs.log" 2>&1 \
	|| { fail "emulator stubs compile" "$WORK/stubs.log"; }

for group in SharedDotNet RunUO ModernUO; do
	template="$TEMPLATES/$group/FederationBridge.cs.template"
	if [ ! -f "$template" ]; then
		fail "$group template exists"
		continue
	fi

	missing=""
	for p in $PLACEHOLDERS; do grep -q "{{$p}}" "$template" || missing="$missing $p"; done
	if [ -z "$missing" ]; then pass "$group template uses all eight placeholders"; else fail "$group template lacks:$missing"; fi

	render "$group" 2594 "$WORK/$group.cs"
	if grep -q '{{' "$WORK/$group.cs"; then fail "$group renders without leftover markers"; fi

	case "$group" in
		SharedDotNet) refs=() ;;
		RunUO) refs=(-r:"$WORK/RunUOStubs.dll") ;;
		ModernUO) refs=(-r:"$WORK/ModernUOStubs.dll") ;;
	esac
	if "${CSC[@]}" -target:library "${refs[@]}" -out:"$WORK/$group.dll" "$WORK/$group.cs" >"$WORK/$group.log" 2>&1; then
		pass "$group bridge compiles with mcs (C# 2)"
	else
		fail "$group bridge compiles with mcs (C# 2)" "$WORK/$group.log"
	fi
done

# Run test: refused three times, then the appliance stalls twice, then accepts.
REASON="Unauthorized: ShardId '$SHARD_ID' is not authorized or has been revoked."
python3 "$HERE/fake_registry.py" serve --port-file "$WORK/port" --frames "$WORK/frames.jsonl" \
	--script "err:$REASON,err:$REASON,err:$REASON,silent,silent,ok,ok,ok" --lifetime 20 &
REGISTRY_PID=$!
for _ in $(seq 50); do [ -s "$WORK/port" ] && break; sleep 0.1; done
PORT="$(cat "$WORK/port" 2>/dev/null)"

mkdir -p "$WORK/run"
render SharedDotNet "$PORT" "$WORK/run/FederationBridge.cs"
if [ -z "$PORT" ]; then
	fail "fake registration listener starts"
elif ! "${CSC[@]}" -out:"$WORK/run/driver.exe" "$WORK/run/FederationBridge.cs" "$HERE/SharedBridgeDriver.cs" >"$WORK/run.log" 2>&1; then
	fail "SharedDotNet bridge and driver compile" "$WORK/run.log"
else
	timeout 30 mono "$WORK/run/driver.exe" 4000 >"$WORK/out.log" 2>&1
	count() { grep -cF -- "$1" "$WORK/out.log"; }
	line_of() { grep -nF -- "$1" "$WORK/out.log" | head -1 | cut -d: -f1; }

	refused="The appliance refused this shard: $REASON"
	failed="Heartbeat to 127.0.0.1:$PORT failed"
	accepted="Heartbeat accepted: '$SHARD_NAME' is live"
	# name | text | expected count
	while IFS='|' read -r name text want; do
		got="$(count "$text")"
		if [ "$got" = "$want" ]; then pass "$name"; else fail "$name (seen $got times, want $want)" "$WORK/out.log"; fi
	done <<-CASES
		refusal text logged once across three refusals|$refused|1
		reply time-out logged once across two stalls|$failed|1
		acceptance logged once across repeated OKs|$accepted|1
		bridge announces itself once despite two Initialize calls|Bridge for '$SHARD_NAME' reporting to|1
	CASES

	r="$(line_of "$refused")"; f="$(line_of "$failed")"; a="$(line_of "$accepted")"
	if [ -n "$r" ] && [ -n "$f" ] && [ -n "$a" ] && [ "$r" -lt "$f" ] && [ "$f" -lt "$a" ]; then
		pass "outcomes logged in the order they happened"
	else
		fail "outcomes logged in the order they happened" "$WORK/out.log"
	fi

	if grep -q "^EXEMPTIONS 10.9.9.9,127.0.0.1$" "$WORK/out.log"; then
		pass "appliance appended to the host's IPLimiter exemptions"
	else
		fail "appliance appended to the host's IPLimiter exemptions" "$WORK/out.log"
	fi

	if python3 "$HERE/fake_registry.py" verify --frames "$WORK/frames.jsonl" --id "$SHARD_ID" --name "$SHARD_NAME" \
		--ip "$SHARD_IP" --login-port "$LOGIN_PORT" --game-port "$GAME_PORT" --secret "$SECRET" \
		--players 2 --min-frames 8 >"$WORK/verify.log" 2>&1; then
		pass "frames are well formed, count only sessions with a character, and carry a valid HMAC"
	else
		fail "frames are well formed, count only sessions with a character, and carry a valid HMAC" "$WORK/verify.log"
	fi
fi

echo "bridge tests: $PASS passed, $FAIL failed"
[ "$FAIL" -eq 0 ]
