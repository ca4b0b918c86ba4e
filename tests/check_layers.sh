#!/bin/sh
# Every include in src/ points down the layers: app over frame, driver, settings, channel and
# base, which stand on the platform's interfaces (src/platform/*.h); the hosts under
# src/platform use only those interfaces and their own folders, and in the POSIX host
# keyboard/ stands on terminal/, and keyboard/, terminal/ and files/ on the shared helpers at
# its top. The tests of each POSIX folder include none of the folders beside it but those
# that folder may.
# Prints every include against the layers, and every folder that has no rule, and fails when
# there is one.
# Usage: check_layers.sh SOURCE_TREE
set -u
top=$1
cd "$top" || exit 2

# The folders under src/ whose headers a folder's files may include, its own among them.
allowed_for() {
  case $1 in
    app) echo "ANY" ;;
    frame) echo "frame driver settings channel base platform" ;;
    driver) echo "driver settings channel base platform" ;;
    settings) echo "settings channel base platform" ;;
    channel) echo "channel base platform" ;;
    base) echo "base platform" ;;
    platform) echo "platform" ;;
    platform/dos | platform/dos/include) echo "platform/dos platform" ;;
    platform/posix) echo "platform/posix platform" ;;
    platform/posix/files) echo "platform/posix/files platform/posix platform" ;;
    platform/posix/terminal) echo "platform/posix/terminal platform/posix platform" ;;
    platform/posix/keyboard)
      echo "platform/posix/keyboard platform/posix/terminal platform/posix platform" ;;
    *) echo "NONE" ;;
  esac
}

bad=0
# The includes of src/'s own folders in FILE, each as "line:folder".
includes_of() {
  grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$1" | while IFS= read -r line; do
    folder=$(dirname "$(printf '%s\n' "$line" | sed 's/^[^"]*"//; s/".*//')")
    # The tests' support files are no folder of src/.
    [ -d "src/$folder" ] && printf '%s|%s\n' "$folder" "$line"
  done
}
# FILE's includes of src/ folders against FOLDER's rule.
check() {
  allowed=$(allowed_for "$2")
  [ "$allowed" = ANY ] && return
  if [ "$allowed" = NONE ]; then
    echo "$1: the folder $2 has no rule in check_layers.sh"
    bad=1
    return
  fi
  includes_of "$1" | while IFS='|' read -r folder line; do
    case " $allowed " in
      *" $folder "*) ;;
      *) echo "$1:$line" ;;
    esac
  done | grep . && bad=1
}
# The tests of a POSIX folder include none of its sibling folders.
check_tests() {
  for file in $(find "tests/unit/$1" -name '*.h' -o -name '*.cpp' 2>/dev/null | sort); do
    includes_of "$file" | while IFS='|' read -r folder line; do
      case $folder in
        platform/posix/files | platform/posix/terminal | platform/posix/keyboard)
          case " $(allowed_for "platform/posix/$1") " in
            *" $folder "*) ;;
            *) echo "$file:$line" ;;
          esac
          ;;
      esac
    done | grep . && bad=1
  done
}

for file in $(find src -name '*.h' -o -name '*.cpp' | sort); do
  check "$file" "$(dirname "${file#src/}")"
done
for tested in files terminal keyboard; do
  check_tests "$tested"
done
[ "$bad" -eq 0 ] || echo "an include above points against the layers" >&2
exit "$bad"
