// The little of pngjs the walks use to read a screenshot's pixels.
declare module 'pngjs' {
  export const PNG: { sync: { read(data: Buffer): { width: number; height: number; data: Buffer } } };
}
