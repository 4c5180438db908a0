// node render.cjs LABEL.zpl OUT.png WIDTH_MM HEIGHT_MM DPMM
const fs = require("node:fs");
const { ready } = require("zpl-renderer-js");
(async () => {
  const [zplFile, pngFile, width, height, dpmm] = process.argv.slice(2);
  const { api } = await ready;
  const png = await api.zplToBase64Async(fs.readFileSync(zplFile, "utf8"), Number(width), Number(height), Number(dpmm));
  fs.writeFileSync(pngFile, Buffer.from(png, "base64"));
})().catch((e) => { console.error(e); process.exit(1); });
