// Pure rules of the file viewer: spreadsheet columns and cells, and how many pages are shown.

/** A, B, …, Z, AA, AB, … for the 0-based column index. */
export function columnLetter(index: number): string {
  const letter = String.fromCharCode(65 + (index % 26));
  return index >= 26 ? columnLetter(Math.floor(index / 26) - 1) + letter : letter;
}

const NUMERIC = /^(?:[-+]|\()?[$€£]?\d[\d,]*(?:\.\d+)?%?\)?$/;

/** Whether a cell reads as a number (a sign or bracket, a currency, thousands commas, a part, a percent). */
export const isNumericCell = (text: string) => NUMERIC.test(text.trim());

export const widestRow = (rows: string[][]) => rows.reduce((n, r) => Math.max(n, r.length), 0);

export const FIRST_PAGES = 6;
export const MORE_PAGES = 12;

/** Pages shown after pressing "Show more pages" a number of times. */
export const pagesShown = (pages: number, presses: number) => Math.min(pages, FIRST_PAGES + presses * MORE_PAGES);

const OPENS_IN_APP = /\.(pdf|png|jpe?g|gif|webp|heic|tiff?|docx|rtf|txt|md|xlsx|csv|pptx|pages|numbers|key)$/i;
export const opensInApp = (name: string) => OPENS_IN_APP.test(name);
