# Windows portable folder: see scripts/windows/package.sh
