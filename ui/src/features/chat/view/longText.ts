// A message of a megabyte laid out whole holds the page for as long as its layout takes (half a
// second and more for each redraw of the list). As the input and the approval prompt do, a user's
// message past LONG_MESSAGE characters shows its start and its length; the model is sent it all.
export const LONG_MESSAGE = 50_000;
const SHOWN_START = 2000;

export function shownUserText(text: string): string {
  if (text.length <= LONG_MESSAGE) return text;
  let cut = SHOWN_START;
  // Never split a character written as two UTF-16 units.
  const unit = text.charCodeAt(cut - 1);
  if (unit >= 0xd800 && unit <= 0xdbff) cut--;
  return `${text.slice(0, cut)}… (${(text.length - cut).toLocaleString("en-US")} more characters)`;
}
