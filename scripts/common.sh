# Shared by scripts/run and scripts/test: Debian packages the project builds and tests with.
# shellcheck shell=bash
QELTKIT_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

QELTKIT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libssl-dev openssl libcpprest-dev libboost-dev libboost-system-dev
  libsdbus-c++-dev libsystemd-dev dbus
  libgtest-dev libgmock-dev libbenchmark-dev
  gettext
  opensc libengine-pkcs11-openssl p11-kit
  libp11-kit-dev
  qt6-base-dev qt6-webengine-dev
  xvfb xauth curl
  xdg-utils
  libqt6svg6
  libglib2.0-bin
  pinentry-curses
  gnutls-bin libnss3-tools
)
QELTKIT_PACKAGES+=(softhsm2)  # the object-listing benchmark's peer module
QELTKIT_PACKAGES+=(libxkbcommon-dev)  # the keyboard library the Qt GUI module looks for when configured
# The run's desktop without a display (window manager with a tray, notification server, VNC
# server), and the key presses with which its test logs in.
QELTKIT_PACKAGES+=(icewm dunst x11vnc xdotool)

# Installs whatever of the list is missing. Needs root (CI and the developer machines run as root).
qeltkit_install_packages() {
  local missing=()
  local p
  for p in "${QELTKIT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

qeltkit_jobs() { nproc 2>/dev/null || echo 2; }
QELTKIT_PACKAGES+=(libqrencode-dev zbar-tools)  # QR codes of the simulated service; decoding them in tests
