// Runs RUN.BAT of a folder under DOSBox-X (the npm package `emulators`, its WebAssembly
// build) with the folder as drive C: and the CPU type given, until the batch writes
// DONE.TXT; then copies the files named, from the root of drive C:, back into the folder.
// Only the files at the top of the folder go in, and small text files come back padded:
// the package's file transfer serves no more. With --hold-ctrl the left Ctrl key is pressed
// on the emulated keyboard as soon as the emulator runs, and held to the end (under
// DOSBox-X a Ctrl bit that a program writes into the BIOS shift byte is not seen reliably).
// A test helper.
// Usage: node dosbox_x.js [--hold-ctrl] EMULATORS_DIR CPUTYPE FOLDER NAME...
"use strict";
const fs = require("fs");
const path = require("path");
const args = process.argv.slice(2);
const holdCtrl = args[0] === "--hold-ctrl";
const [emulatorsDir, cputype, folder, ...wanted] = holdCtrl ? args.slice(1) : args;
const kLeftCtrl = 341; // the package's key codes are GLFW's
require(path.join(emulatorsDir, "dist/emulators.js"));
const emulators = global.emulators;
emulators.pathPrefix = path.join(emulatorsDir, "dist") + "/";

function filesOf(dir) {
  return fs
    .readdirSync(dir, { withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => ({ path: entry.name, contents: fs.readFileSync(path.join(dir, entry.name)) }));
}

function namesOf(node, prefix = "") {
  return (node.nodes || []).flatMap((child) =>
    child.nodes ? namesOf(child, prefix + child.name + "/") : [prefix + child.name]);
}

(async () => {
  const config = `[cpu]\ncputype=${cputype}\ncycles=auto\n[autoexec]\nmount c .\nc:\ncall RUN.BAT\n`;
  const ci = await emulators.dosboxXNode([
    { dosboxConf: config, jsdosConf: { version: "8" } },
    ...filesOf(folder),
  ]);
  if (holdCtrl) ci.sendKeyEvent(kLeftCtrl, true);
  let done = false;
  for (let i = 0; i < 600 && !done; i++) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    done = namesOf(await ci.fsTree()).includes("DONE.TXT");
  }
  const present = namesOf(await ci.fsTree());
  for (const name of wanted.filter((name) => present.includes(name))) {
    fs.writeFileSync(path.join(folder, name), Buffer.from(await ci.fsReadFile(name)));
  }
  await ci.exit();
  process.exit(done ? 0 : 2);
})().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
