declare module "emoji-picker-element-data/ru/emojibase/data.json?raw" {
  const text: string;
  export default text;
}
declare module "emoji-picker-element/LICENSE?raw" {
  const text: string;
  export default text;
}
