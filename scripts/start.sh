#!/usr/bin/env bash
# Installs what is needed, builds the plug-in, installs the VST3 into ~/.vst3 and starts the
# standalone app.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build.sh --target LumivarexSynthesizer_All

artefacts=build/plugins/synthesizer/LumivarexSynthesizer_artefacts/Release
bundle="$artefacts/VST3/Lumivarex Synthesizer.vst3"
app="$artefacts/Standalone/Lumivarex Synthesizer"

mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Lumivarex Synthesizer.vst3"
cp -r "$bundle" "$HOME/.vst3/"
echo "Installed the VST3 plug-in to: $HOME/.vst3/Lumivarex Synthesizer.vst3"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: not starting the standalone app ($app)."
  exit 0
fi

exec "$app"
